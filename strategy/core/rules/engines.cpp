// The planned engine's level table (engines.hpp), from the session's LevelPlan.
#include "core/rules/engines.hpp"

namespace brevanto::core {

SessionPlan::SessionPlan(const SessionInputs& in) : inputs_(in) {
    const LevelPlan plan(in);
    ends_before_spinning_ = plan.ends_before_spinning();
    if (!plan.in_cents()) return;
    start_ = plan.start();
    goal_line_ = plan.goal_line();
    for (const LevelPlan::Level& level : plan.levels()) {
        LevelRow row{{-level.stake, 0, 0, 0, 0}, level.fits_from, {}};
        for (std::size_t group = 0; group < kGroups; ++group) row.net[group + 1] = level.won[group] - level.stake;
        levels_.push_back(row);
    }
    levels_.push_back({{}, std::numeric_limits<std::int64_t>::max(), {}});  // the next level never fits
    planned_ = true;
}

}  // namespace brevanto::core
