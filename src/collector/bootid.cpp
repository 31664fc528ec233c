#include "collector/bootid.h"

#include "collector/read_file.h"
#include "collector/trim.h"

namespace velandra::collector {

base::Result<std::string> ReadBootID(std::string_view path) {
  std::string file(path.empty() ? kBootIDPath : path);
  auto content = ReadFile(file);
  if (!content) return base::Fail(base::Wrap("leyendo boot_id", content.error()));
  std::string_view id = TrimSpace(*content);
  if (id.empty()) return base::Fail("boot_id vacío");
  return std::string(id);
}

}  // namespace velandra::collector
