#include "helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace velandra::storage {

std::string Contents(const std::string& path) {
  RawDb raw(path);
  std::string out;
  for (const char* query :
       {"SELECT * FROM meta ORDER BY key", "SELECT * FROM interfaces ORDER BY id",
        "SELECT * FROM samples ORDER BY iface_id,end_ns",
        "SELECT * FROM aggregates ORDER BY iface_id,level,bucket"}) {
    out += query;
    out += "\n";
    for (const auto& row : raw.Query(query)) {
      for (const auto& col : row) out += col + "|";
      out += "\n";
    }
  }
  return out;
}

base::ContextPtr Bg() { return base::Context::Background(); }

std::unique_ptr<Store> MustOpen(const std::string& path) {
  auto store = Store::Open(Bg(), path);
  if (!store) {
    ADD_FAILURE() << "Open " << path << ": " << store.error().Message();
    return nullptr;
  }
  return std::move(*store);
}

std::thread SteadyWriter(Store& store, const std::vector<std::string>& names, int steps,
                         std::atomic<bool>& done, std::atomic<int>& failures) {
  return std::thread([&store, names, steps, &done, &failures] {
    for (int i = 0; i < steps; ++i) {
      std::vector<sampler::Interval> step;
      for (const auto& n : names) {
        step.push_back(Interval(n, At(kT0 + 10 * i), At(kT0 + 10 * i + 10), 1000, 0));
      }
      if (!store.Commit(Bg(), At(kT0 + 10 * i + 10), names, step)) ++failures;
    }
    done = true;
  });
}

sampler::Interval Interval(const std::string& name, base::Time start, base::Time end, uint64_t rx,
                           uint64_t tx) {
  sampler::Interval iv;
  iv.Name = name;
  iv.Index = 2;
  iv.BootID = "boot-1";
  iv.Start = start;
  iv.End = end;
  iv.Elapsed = end - start;
  iv.RXBytes = rx;
  iv.TXBytes = tx;
  iv.RXValid = true;
  iv.TXValid = true;
  iv.RXCounter = 100000 + rx;
  iv.TXCounter = 200000 + tx;
  return iv;
}

}  // namespace velandra::storage
