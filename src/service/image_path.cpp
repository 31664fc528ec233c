#include "service/image_path.h"

#include "graph/view.h"

namespace velandra::service {

base::Result<std::string> imagePath(std::string_view output_dir, std::string_view file_base,
                                    const traffic::View& view) {
  if (file_base.empty() || file_base.find('/') != std::string_view::npos ||
      file_base.find('\0') != std::string_view::npos) {
    return base::fail("nombre de archivo no válido");
  }
  std::string path(output_dir);
  path += '/';
  path += graph::ImageFileName(file_base, view);
  return path;
}

}  // namespace velandra::service
