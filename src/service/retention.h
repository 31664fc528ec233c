// The retention role: the store ages out history and drops the interfaces
// with none left, and their images leave the output directory with them.
//
//   Retention retention(env);
//   retention.Cleanup(ctx, now);  // failures are logged, not returned
#pragma once

#include "base/context.h"
#include "base/time.h"
#include "service/env.h"
#include "storage/records.h"

namespace velandra::service {

class Retention {
 public:
  explicit Retention(const Env& env) : env_(env) {}

  // Never drops an interface that is present now. A store that fails is one
  // ERROR record; an image that cannot be removed is one WARN record.
  void Cleanup(const base::ContextPtr& ctx, base::Time now);

 private:
  void removeImages(const storage::Iface& iface);

  const Env& env_;
};

}  // namespace velandra::service
