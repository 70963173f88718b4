// Drawing the analysis's spins natively from the interpreter's own generator.
//
// The module's `random` is the interpreter's random module, whose
// getrandbits is the bound C method of one random.Random instance (the
// Mersenne Twister of core/sampling/mersenne_twister.hpp).  While nothing a caller
// could have substituted is in the way, Brevanto_Percentage takes that
// instance's state once through its C-level getstate, draws from a native
// copy, and puts the state back through the C-level setstate, so that the
// instance ends exactly where a getrandbits(6) call per draw would have left
// it, with the same numbers drawn.
//
// The runs are played in lanes (core/sampling/lanes.hpp) where those pay, a chunk of
// whole sessions at a time, and otherwise one after the other from blocks of
// spins, as the session engine's serial chain.
//
// Python code can run only where the module lets it: at a signal check or a
// hand-over of the GIL, and when an error is raised.  The state is put back
// before each of these and taken again after, so a signal handler or another
// thread that draws, reseeds or substitutes sees the generator as far as the
// draws made, and its changes are honoured from there on.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>

#include "core/rules/engines.hpp"
#include "core/sampling/lanes.hpp"
#include "core/sampling/mersenne_twister.hpp"
#include "python/runtime.hpp"

namespace brevanto::simulation {

namespace py = pybind11;
using core::MersenneSpins;
using core::MersenneTwister;
using core::SessionPlan;
using core::Tally;
using core::lanes::LaneSessions;

// What the module knows about the interpreter's generator, found once at load.
class InterpreterGenerator {
public:
    // `random_module` is the module's `random` as imported at load.
    explicit InterpreterGenerator(const py::object& random_module);

    // The random.Random instance whose state the next draws would advance,
    // when the module's `random` is still the module imported at load, and its
    // getrandbits is the bound C method of an instance of exactly
    // random.Random; otherwise a null object.  Identity and exact-type tests
    // only: no Python code runs.
    py::object own_generator(const py::handle& random_now) const;

    // The instance's state into `spins`.  False when the state is not the
    // Mersenne Twister's 624 words and index (the draws then go through Python).
    bool take(const py::handle& generator, MersenneSpins& spins) const;

    // The state as far as drawn back into the instance.
    void put_back(const py::handle& generator, const MersenneSpins& spins) const;

private:
    py::object random_module_;
    py::object getrandbits_name_;
    py::object random_type_;  // random.Random
    py::object getstate_;     // random.Random's C-level getstate and setstate
    py::object setstate_;
    PyCFunction getrandbits_ = nullptr;  // the C function behind its getrandbits
};

// The spins of one Brevanto_Percentage call while they are drawn natively;
// the Draw of the session engines.
class NativeDraws {
public:
    NativeDraws(const InterpreterGenerator& interpreter, const GlobalName& random_name,
                const GlobalName& simulator_name, const py::object& own_simulator);
    ~NativeDraws();
    NativeDraws(const NativeDraws&) = delete;
    NativeDraws& operator=(const NativeDraws&) = delete;

    // Takes the state when nothing is in the way: the module's own
    // Brevanto_Simulator, the module's own `random` and a generator of
    // exactly random.Random.  False otherwise, and the call goes on through
    // Python.  A state still held (no Python code has run since) is kept;
    // the conditions are tested again wherever Python code may have run.
    bool start();

    // The state back into the generator, if it is held here; again and again
    // as Python code is to run.
    void finish();

    // Up to `count` runs of the plan, in `lanes` where they pay (null: none
    // fit the session), else one after the other.  Before each run the
    // conditions are tested again once Python code may have run; when they
    // fail, the state goes back and the runs played so far are returned (the
    // rest of the call goes through Python).
    Tally play(const SessionPlan& plan, const LaneSessions* lanes, int count);

    // A source of spins in blocks for SessionPlan::play_sessions.  Between
    // two blocks, Python code gets its turn from time to time (at_block_end);
    // check_due() then holds until still_native() has tested the conditions.
    const std::uint8_t* begin() const { return spins_.begin(); }
    const std::uint8_t* end() const { return spins_.end(); }
    void taken_up_to(const std::uint8_t* next) { spins_.taken_up_to(next); }
    void refill(const std::uint8_t* taken) {
        spins_.taken_up_to(taken);
        at_block_end();
        if (spins_.spent()) spins_.next_block();
    }
    bool check_due() const { return recheck_; }

    // One spin (0..36).
    long operator()() {
        if (spins_.spent()) at_block_end();
        return spins_();
    }

private:
    // Sessions played natively so far, and the spins they took: the estimate
    // that sizes the lanes' chunks.
    struct Measure {
        int sessions = 0;
        std::int64_t spins = 0;
        double per_session() const { return sessions == 0 ? 0.0 : static_cast<double>(spins) / sessions; }
    };

    // At the start of each run: true while the runs may stay native.  After a
    // signal check or a hand-over of the GIL the conditions of start() are
    // tested again; when they fail, the state is put back.  A generator that
    // was swapped for another random.Random instance is followed.
    bool still_native();
    bool conditions_hold(py::object& generator) const;
    bool play_lanes(const LaneSessions& lanes, int count, Tally& tally);
    Tally play_serially(const SessionPlan& plan, int count);
    void at_block_end();
    void hand_over_if_due();
    void put_back();

    const InterpreterGenerator& interpreter_;
    const GlobalName& random_name_;
    const GlobalName& simulator_name_;
    const py::object& own_simulator_;
    MersenneSpins spins_;
    py::object generator_;
    bool holding_ = false;  // the state is here, not in the generator
    bool recheck_ = false;  // Python code may have run since the conditions were tested
    Measure measure_;
    unsigned blocks_to_clock_ = 0;  // blocks until the clock is read again
    std::chrono::steady_clock::time_point last_check_;
};

}  // namespace brevanto::simulation
