#include "config/config.h"

namespace velandra::config {

// Replaces the option parser's own listing, so it is kept by hand in step with the options.
std::string_view HelpText() {
  return "Uso: velandra [-o DIR] [-t DURACIÓN] [-state DIR] [-i DURACIÓN] [-s PUERTO [-b "
         "all|IPv4]] [-h]\n"
         "\n"
         "Monitoriza el tráfico RX/TX de todas las interfaces de red y genera, por\n"
         "interfaz, tres gráficas PNG históricas: <if>-dia.png (24 h), <if>-mes.png\n"
         "(30 días) y <if>-anual.png (365 días).\n"
         "\n"
         "Parámetros:\n"
         "  -o DIR        Directorio de salida de las gráficas (se crea si no existe).\n"
         "                Predeterminado: ./graficas\n"
         "  -t DURACIÓN   Intervalo de regeneración de las gráficas (formato de duración:\n"
         "                5m, 300s, 1m30s, 1h...). \"5m\" y \"300s\" son equivalentes.\n"
         "                Debe ser positivo. Predeterminado: 5m\n"
         "  -state DIR    Directorio del historial SQLite. Predeterminado:\n"
         "                <directorio de salida>/.velandra  (recomendado ubicarlo fuera\n"
         "                de directorios publicados por un servidor web)\n"
         "  -i DURACIÓN   Intervalo de muestreo de contadores. Predeterminado: 10s; si\n"
         "                -t es menor, se muestrea cada -t. Mínimo 1s.\n"
         "  -s PUERTO     Activa el servidor HTTP integrado (sin HTTPS) en ese puerto TCP\n"
         "                (1-65535). Publica las gráficas del directorio de salida, p. ej.\n"
         "                http://IP:PUERTO/ppp0-dia.png (alias: -day, -month, -year) y un "
         "índice\n"
         "                en /. El puerto 80 requiere root o CAP_NET_BIND_SERVICE.\n"
         "                Desactivado por omisión.\n"
         "  -b DIRECCIÓN  Dónde escucha el servidor HTTP: \"all\" (todas las interfaces,\n"
         "                predeterminado) o una dirección IPv4 asignada a este sistema,\n"
         "                p. ej. 192.168.10.99. Requiere -s.\n"
         "  -h            Muestra esta ayuda y termina.\n"
         "\n"
         "Ejemplos:\n"
         "  velandra -o /var/www/html/trafico -t 5m\n"
         "  velandra -o /var/www/html/trafico -t 300s -state /var/lib/velandra\n"
         "  velandra -o /var/lib/velandra -t 5m -s 80\n"
         "  velandra -o /var/lib/velandra -t 5m -s 8080 -b 192.168.10.99\n";
}

}  // namespace velandra::config
