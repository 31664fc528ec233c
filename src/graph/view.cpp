#include "graph/view.h"

namespace velandra::graph {

std::string ImageFileName(std::string_view file_base, const traffic::View& view) {
  std::string name;
  name.reserve(file_base.size() + 1 + view.Suffix.size() + 4);
  name.append(file_base).append("-").append(view.Suffix).append(".png");
  return name;
}

}  // namespace velandra::graph
