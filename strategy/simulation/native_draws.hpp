// Drawing the analysis's spins natively from the interpreter's own generator.
//
// The module's `random` is the interpreter's random module, whose
// getrandbits is the bound C method of one random.Random instance (the
// Mersenne Twister of core/mersenne_twister.hpp).  While nothing a caller
// could have substituted is in the way, Brevanto_Percentage takes that
// instance's state once through its C-level getstate, draws from a native
// copy, and puts the state back through the C-level setstate, so that the
// instance ends exactly where a getrandbits(6) call per draw would have left
// it, with the same numbers drawn.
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

#include "core/mersenne_twister.hpp"
#include "runtime.hpp"

namespace brevanto::simulation {

namespace py = pybind11;
using core::MersenneSpins;
using core::MersenneTwister;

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
    // Python.
    bool start();

    // At the start of each run: true while the runs may stay native.  After a
    // signal check or a hand-over of the GIL the conditions of start() are
    // tested again; when they fail, the state is put back and the rest of the
    // call goes through Python.  A generator that was swapped for another
    // random.Random instance is followed.
    bool still_native();

    // The state back into the generator at the end of the call.
    void finish();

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
    bool conditions_hold(py::object& generator) const;
    void at_block_end();
    void put_back();

    const InterpreterGenerator& interpreter_;
    const GlobalName& random_name_;
    const GlobalName& simulator_name_;
    const py::object& own_simulator_;
    MersenneSpins spins_;
    py::object generator_;
    bool holding_ = false;  // the state is here, not in the generator
    bool recheck_ = false;  // Python code may have run since the conditions were tested
    std::chrono::steady_clock::time_point last_check_;
};

}  // namespace brevanto::simulation
