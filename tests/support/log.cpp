#include "support/log.h"

#include "support/wait.h"

namespace velandra::support {

std::vector<std::pair<std::string, std::string>> Attrs(const base::Record& record) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const base::Attr& a : record.Attrs) out.emplace_back(a.Key, base::FormatValue(a.Value));
  return out;
}

std::string AttrText(const base::Record& record, std::string_view key) {
  for (const base::Attr& a : record.Attrs) {
    if (a.Key == key) return base::FormatValue(a.Value);
  }
  return "<ausente>";
}

std::vector<base::Record> WaitForRecords(const base::MemorySink& sink, std::string_view message,
                                         size_t count, std::chrono::milliseconds limit) {
  std::vector<base::Record> found;
  WaitUntil([&] { return (found = sink.Find(message)).size() >= count; }, limit,
            std::chrono::milliseconds(5));
  return found;
}

}  // namespace velandra::support
