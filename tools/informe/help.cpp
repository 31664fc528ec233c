#include <string>

#include "informe/formats.h"
#include "informe/options.h"

namespace velandra::informe {
namespace {

constexpr size_t kHelpWidth = 79;
// Where the text of an option begins, and that of a format's line.
constexpr size_t kOptionIndent = 17;
constexpr size_t kFormatNameIndent = 19;

size_t columns(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// `text` in lines of at most kHelpWidth columns, the first after `first`
// (already padded to `indent` columns or beyond), the others indented.
std::string wrapped(std::string first, std::string_view text, size_t indent) {
  std::string out = std::move(first);
  size_t at = columns(out);
  while (!text.empty()) {
    size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    bool lineStart = at <= indent;
    if (!lineStart && at + 1 + columns(word) > kHelpWidth) {
      out += "\n" + std::string(indent, ' ');
      at = indent;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++at;
    }
    out += word;
    at += columns(word);
  }
  return out + "\n";
}

std::string padded(std::string s, size_t width) {
  size_t n = columns(s);
  return n < width ? s + std::string(width - n, ' ') : s + " ";
}

// The -f option and a line for each format.
std::string formatsHelp() {
  std::string out = wrapped(padded("  -f FORMATO", kOptionIndent),
                            "Cómo se escribe el informe, uno de estos. Predeterminado: " +
                                std::string(Formats().front().Name) + ".",
                            kOptionIndent);
  size_t nameWidth = 0;
  for (const Format& f : Formats()) nameWidth = std::max(nameWidth, f.Name.size());
  for (const Format& f : Formats()) {
    size_t indent = kFormatNameIndent + nameWidth + 2;
    out += wrapped(padded(std::string(kFormatNameIndent, ' ') + std::string(f.Name), indent),
                   f.Help, indent);
  }
  return out;
}

constexpr std::string_view kBeforeFormats =
    R"(Uso: velandra-informe [-state DIR] [-if LISTA] [-x LISTA] [-p PERIODOS]
         [-f FORMATO] [-desde FECHA] [-hasta FECHA] [-n N] [-corte DÍA] [-top N]
         [-cuota LÍMITE [-cuota-periodo PERIODO] [-cuota-sentido SENTIDO]
         [-cuota-aviso CUÁNDO]] [-salida FICHERO] [-h]

Muestra cuánto tráfico ha movido cada interfaz según el historial de velandra,
por horas, días, meses, periodos de facturación y años de la hora local (la
zona de TZ, como las gráficas). Sólo lee el historial: el servicio puede
seguir en marcha mientras tanto. Sin opciones, el resumen de cada interfaz.

Parámetros:
  -state DIR     Directorio del historial del servicio. Predeterminado:
                 ./graficas/.velandra, el mismo que usa velandra; el del
                 paquete es /var/lib/velandra/historial.
  -if LISTA      Interfaces separadas por comas, con el nombre que tienen en
                 el historial o con patrones de la shell (eth*, wl?0); una
                 interfaz renombrada aparece con cada uno de sus nombres.
                 Predeterminado: todas.
  -x LISTA       Interfaces que se dejan fuera, patrones de la shell separados
                 por comas, p. ej. 'veth*,br-*'.
  -p PERIODOS    Qué mostrar, separado por comas: resumen (hoy, ayer, este
                 mes, el pasado, este año y la previsión de hoy y del mes;
                 con -corte, también el periodo de facturación y su previsión),
                 horas (las últimas 48), dias, semanas (de lunes a domingo,
                 según ISO 8601: 2025-W13 es la semana 13 del año de su
                 jueves), meses, facturacion, anios, top (los días de más
                 tráfico) o todo. Predeterminado: resumen.
)";

constexpr std::string_view kAfterFormats =
    R"(  -desde FECHA   Las listas (horas, dias, semanas, meses, facturacion, anios
                 y top) sólo con los periodos que llegan a ese día de la hora
                 local o a uno posterior, p. ej. 2025-03-01. El resumen no
                 cambia.
  -hasta FECHA   Lo mismo con los que empiezan ese día o antes.
  -n N           Sólo las N últimas filas de cada lista, salvo top (1-100000),
                 p. ej. -p dias -n 30 para los últimos 30 días.
  -corte DÍA     Día del mes (1-31) en que empieza el periodo de facturación;
                 en un mes más corto, su último día. Predeterminado: 1.
  -top N         Cuántos días lista top (1-366). Predeterminado: 10.
  -cuota LÍMITE  Avisa cuando el tráfico del periodo en curso llega a LÍMITE,
                 p. ej. 500GB, 1.5TB o 200GiB (KB, MB, GB, TB y PB valen 1000
                 veces la anterior; KiB, MiB, GiB, TiB y PiB, 1024), y termina
                 con estado 3. No cuenta las interfaces de loopback (lo), cuyo
                 tráfico no sale del equipo, salvo que -if las nombre tal
                 cual; las listas sí las muestran.
  -cuota-periodo PERIODO
                 dia, mes o facturacion. Predeterminado: mes.
  -cuota-sentido SENTIDO
                 rx, tx o total. Predeterminado: total.
  -cuota-aviso CUÁNDO
                 alcanzada (cuando el tráfico llega al límite) o prevision
                 (también cuando la previsión del final del periodo llega a
                 él: termina con estado 4 si aún no se ha alcanzado).
                 Predeterminado: alcanzada.
  -salida FICHERO
                 Escribe el informe en FICHERO y no en la salida estándar, de
                 una vez (un temporal en el mismo directorio que se renombra).
                 Un enlace simbólico lleva al fichero que se sustituye; un
                 dispositivo o una FIFO (/dev/stdout) se escribe tal cual.
                 Nunca dentro del directorio del historial ni sobre el
                 historial o sus ficheros, ni a través de enlaces (estado 2).
  -h             Muestra esta ayuda y termina.

Cada fila da RX, TX y el total en bytes (unidades decimales: 1 KB = 1000 B),
la media de cada sentido sobre el tiempo observado y la cobertura: la parte
del periodo (del tiempo ya pasado, si está en curso) con medidas válidas. Una
cobertura por debajo del 100 % es un hueco del historial, no tráfico cero.
Una fila marcada con ~ es aproximada: el borde del periodo corta un intervalo
de agregación del historial (uno de 6 h en una medianoche local, uno de 30 min
en una zona desfasada 45 minutos, la hora que falta o se repite al cambiar la
hora) y se ha contado la parte proporcional al tiempo.
La previsión suma a lo medido lo que daría el tiempo que queda al ritmo medio
observado hasta ahora; con una cobertura por debajo del 50 % se marca "poca
cobertura": extrapola poco tiempo medido.

Estado de salida: 0 si todo va bien, 1 si el historial no se puede leer, 2
si una opción o un valor no es válido, 3 si se ha llegado a la cuota, 4 si
aún no se ha llegado pero la previsión llega (-cuota-aviso prevision).

Ejemplos:
  velandra-informe -state /var/lib/velandra/historial
  velandra-informe -state /var/lib/velandra/historial -p dias,top -if eth0
  velandra-informe -state /var/lib/velandra/historial -p dias -n 30
  velandra-informe -state /var/lib/velandra/historial -p dias,top -desde 2025-03-01 -hasta 2025-03-31
  velandra-informe -state /var/lib/velandra/historial -p todo -f json
  velandra-informe -state /var/lib/velandra/historial -cuota 500GB -corte 15 -cuota-periodo facturacion
  velandra-informe -state /var/lib/velandra/historial -f openmetrics -salida /run/velandra-informe/velandra.prom
)";

}  // namespace

std::string_view HelpText() {
  static const std::string kText =
      std::string(kBeforeFormats) + formatsHelp() + std::string(kAfterFormats);
  return kText;
}

}  // namespace velandra::informe
