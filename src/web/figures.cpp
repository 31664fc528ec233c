/*
 * Looks up interfaces by file base through sorted positions in Ifaces, and judges how a rate
 * reads. IndexFileBases must run again if Ifaces changes, since ByFileBase relies on its order.
 */
#include "web/figures.h"

#include <algorithm>

namespace velandra::web {

void Figures::IndexFileBases() {
  byBase_.clear();
  for (size_t i = 0; i < Ifaces.size(); ++i) {
    if (!Ifaces[i].FileBase.empty()) byBase_.push_back(static_cast<uint32_t>(i));
  }
  std::sort(byBase_.begin(), byBase_.end(),
            [this](uint32_t a, uint32_t b) { return Ifaces[a].FileBase < Ifaces[b].FileBase; });
}

const IfaceFigures* Figures::ByFileBase(std::string_view fileBase) const {
  auto it = std::lower_bound(
      byBase_.begin(), byBase_.end(), fileBase,
      [this](uint32_t i, std::string_view base) { return Ifaces[i].FileBase < base; });
  if (it == byBase_.end() || Ifaces[*it].FileBase != fileBase) return nullptr;
  return &Ifaces[*it];
}

RateState StateOf(const IfaceFigures& f, const std::optional<double>& bps, const Figures& all,
                  base::Time now) {
  // Absence and age are judged before the rate, so an old value cannot read as Known. At a 10 s
  // interval, a step exactly 30 s old still counts.
  if (!f.Present || f.LastStep == base::Time{} || now - f.LastStep > 3 * all.SampleInterval) {
    return RateState::NoRecentData;
  }
  return bps ? RateState::Known : RateState::Distrusted;
}

}  // namespace velandra::web
