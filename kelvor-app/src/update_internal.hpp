#pragma once
// Details shared by the update's files: the busy rule and the preview job,
// which both the message routing and the job starters use.

#include <cstdint>

#include "kelvor/app/update.hpp"

namespace kelvor::detail {

inline bool busy(const AppDescription& d) { return d.loading || d.exporting; }

// Spawns the job that prepares the preview of `row` for `generation`; the job
// always answers with a PreviewLoaded message.
void spawn_preview_job(AppState& state, uint64_t row, bool raw, uint64_t generation);

}  // namespace kelvor::detail
