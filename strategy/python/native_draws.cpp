// Native draws from the interpreter's own generator (native_draws.hpp).
#include "python/native_draws.hpp"

#include <algorithm>
#include <cstdint>

namespace brevanto::simulation {

namespace {

constexpr int kStateItems = MersenneTwister::kWords + 1;  // the words, then the index

// How often the native route lets Python code in: a signal check (Ctrl+C
// ends the call within this) and, once 10 ms have passed since the last, a
// hand-over of the GIL (Runtime::check_signals).  Each costs a round trip of
// the state (some 25 us, 1.2 % of the interval), so not more often.  The
// clock is read after each chunk of lanes (at most about a millisecond), and
// every few blocks of the serial chain (each some microseconds).
constexpr auto kCheckEvery = std::chrono::milliseconds(2);
constexpr unsigned kBlocksPerClock = 8;

// Sessions played one after the other before the lanes are sized from them.
constexpr int kMeasuredFirst = 32;

// A method descriptor of `type`'s own dictionary, or a null object.
py::object own_method(PyTypeObject* type, const char* name) {
    const py::object names = owned(PyType_GetDict(type));
    PyObject* found = PyDict_GetItemString(names.ptr(), name);
    if (found == nullptr || !Py_IS_TYPE(found, &PyMethodDescr_Type)) return py::object();
    return py::reinterpret_borrow<py::object>(found);
}

}  // namespace

InterpreterGenerator::InterpreterGenerator(const py::object& random_module)
    : random_module_(random_module), getrandbits_name_(owned(PyUnicode_InternFromString("getrandbits"))) {
    // random.Random is a Python class over the C type that holds the state;
    // the C type's own getstate, setstate and getrandbits are the ones used.
    PyObject* random_type = PyDict_GetItemString(PyModule_GetDict(random_module.ptr()), "Random");
    if (random_type == nullptr || !PyType_Check(random_type)) return;
    PyTypeObject* state_type = reinterpret_cast<PyTypeObject*>(random_type)->tp_base;
    if (state_type == nullptr) return;
    py::object getstate = own_method(state_type, "getstate");
    py::object setstate = own_method(state_type, "setstate");
    const py::object getrandbits = own_method(state_type, "getrandbits");
    if (!getstate || !setstate || !getrandbits) return;
    random_type_ = py::reinterpret_borrow<py::object>(random_type);
    getstate_ = std::move(getstate);
    setstate_ = std::move(setstate);
    getrandbits_ = reinterpret_cast<PyMethodDescrObject*>(getrandbits.ptr())->d_method->ml_meth;
}

py::object InterpreterGenerator::own_generator(const py::handle& random_now) const {
    if (getrandbits_ == nullptr || !random_now.is(random_module_) || !PyModule_CheckExact(random_now.ptr())) {
        return py::object();
    }
    // A plain module's attribute is its dictionary's entry.
    PyObject* getrandbits = PyDict_GetItemWithError(PyModule_GetDict(random_now.ptr()), getrandbits_name_.ptr());
    if (getrandbits == nullptr) {
        PyErr_Clear();
        return py::object();
    }
    if (!PyCFunction_Check(getrandbits) || PyCFunction_GET_FUNCTION(getrandbits) != getrandbits_) return py::object();
    PyObject* generator = PyCFunction_GET_SELF(getrandbits);
    if (generator == nullptr || !Py_IS_TYPE(generator, reinterpret_cast<PyTypeObject*>(random_type_.ptr()))) {
        return py::object();
    }
    return py::reinterpret_borrow<py::object>(generator);
}

bool InterpreterGenerator::take(const py::handle& generator, MersenneSpins& spins) const {
    const py::object state = owned(PyObject_CallOneArg(getstate_.ptr(), generator.ptr()));
    if (!PyTuple_CheckExact(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != kStateItems) return false;
    MersenneTwister::Words words{};
    for (int i = 0; i < MersenneTwister::kWords; ++i) {
        const unsigned long long word = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(state.ptr(), i));
        if (word == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) raise_pending();
        if (word > 0xffffffffULL) return false;
        words[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(word);
    }
    const long index = PyLong_AsLong(PyTuple_GET_ITEM(state.ptr(), MersenneTwister::kWords));
    if (index == -1 && PyErr_Occurred() != nullptr) raise_pending();
    if (index < 0 || index > MersenneTwister::kWords) return false;
    spins.load(words, static_cast<int>(index));
    return true;
}

void InterpreterGenerator::put_back(const py::handle& generator, const MersenneSpins& spins) const {
    const py::object state = owned(PyTuple_New(kStateItems));
    const MersenneTwister::Words& words = spins.words();
    for (int i = 0; i < MersenneTwister::kWords; ++i) {
        PyTuple_SET_ITEM(state.ptr(), i,
                         owned(PyLong_FromUnsignedLong(words[static_cast<std::size_t>(i)])).release().ptr());
    }
    PyTuple_SET_ITEM(state.ptr(), MersenneTwister::kWords, owned(PyLong_FromLong(spins.index())).release().ptr());
    owned(PyObject_CallFunctionObjArgs(setstate_.ptr(), generator.ptr(), state.ptr(), nullptr));
}

NativeDraws::NativeDraws(const InterpreterGenerator& interpreter, const GlobalName& random_name,
                         const GlobalName& simulator_name, const py::object& own_simulator)
    : interpreter_(interpreter),
      random_name_(random_name),
      simulator_name_(simulator_name),
      own_simulator_(own_simulator) {}

NativeDraws::~NativeDraws() {
    if (!holding_) return;
    // Unwinding with an error: the generator still gets the draws made.  The
    // error travelling up is kept as it is; should the state not go back
    // (no memory for it), the generator stays where the call found it.
    PyObject* travelling = PyErr_GetRaisedException();
    try {
        put_back();
    } catch (...) {
    }
    PyErr_Clear();
    PyErr_SetRaisedException(travelling);
}

bool NativeDraws::conditions_hold(py::object& generator) const {
    const py::object simulator = simulator_name_.find();
    if (!simulator.is(own_simulator_)) return false;
    generator = interpreter_.own_generator(random_name_.find());
    return static_cast<bool>(generator);
}

bool NativeDraws::start() {
    if (holding_) return true;  // taken for an earlier call, and no Python code has run since
    py::object generator;
    if (!conditions_hold(generator) || !interpreter_.take(generator, spins_)) return false;
    generator_ = std::move(generator);
    holding_ = true;
    recheck_ = false;
    last_check_ = std::chrono::steady_clock::now();
    return true;
}

bool NativeDraws::still_native() {
    if (!recheck_) return holding_;
    recheck_ = false;
    py::object generator;
    if (!conditions_hold(generator)) {
        put_back();
        return false;
    }
    if (!generator.is(generator_)) {
        // getrandbits now belongs to another instance: its state from here on.
        put_back();
        if (!interpreter_.take(generator, spins_)) return false;
        generator_ = std::move(generator);
        holding_ = true;
    }
    return true;
}

Tally NativeDraws::play(const SessionPlan& plan, const LaneSessions* lanes, int count) {
    Tally tally;
    while (tally.played < count && still_native()) {
        const int left = count - tally.played;
        // One after the other: the first sessions, to size the lanes from;
        // the rest where lanes do not pay; one session that outlasted a whole
        // chunk of lanes.
        int serial = left;
        if (lanes != nullptr && measure_.sessions < kMeasuredFirst) {
            serial = std::min(left, kMeasuredFirst - measure_.sessions);
        } else if (lanes != nullptr && LaneSessions::pays(left, measure_.per_session())) {
            if (play_lanes(*lanes, left, tally)) continue;
            serial = 1;
        }
        const Tally played = play_serially(plan, serial);
        tally.played += played.played;
        tally.reached += played.reached;
    }
    return tally;
}

// One chunk of lanes from the state as far as drawn; false when no session
// ended within it (nothing is counted then, and the state is as it was).
bool NativeDraws::play_lanes(const LaneSessions& lanes, int count, Tally& tally) {
    MersenneTwister::Words words = spins_.words();
    int index = spins_.index();
    const LaneSessions::Run run = lanes.play(words, index, count, measure_.per_session(), measure_.sessions);
    if (run.sessions == 0) return false;
    spins_.load(words, index);
    tally.played += run.sessions;
    tally.reached += run.reached;
    measure_.sessions += run.sessions;
    measure_.spins += run.spins;
    hand_over_if_due();
    return true;
}

Tally NativeDraws::play_serially(const SessionPlan& plan, int count) {
    const std::int64_t before = spins_.spins_taken();
    const Tally played = plan.play_sessions(count, *this);
    measure_.sessions += played.played;
    measure_.spins += spins_.spins_taken() - before;
    return played;
}

void NativeDraws::finish() {
    if (holding_) put_back();
}

void NativeDraws::put_back() {
    holding_ = false;
    interpreter_.put_back(generator_, spins_);
}

// Between two blocks of draws (or two chunks of lanes): from time to time
// the state goes back, Python code gets its turn (Ctrl+C, signal handlers,
// other threads), and the state is taken again.  A session that is being
// played goes on with the same generator, as one whose getrandbits was looked
// up at its first draw would; the conditions are tested again before the
// next run.
void NativeDraws::at_block_end() {
    if (blocks_to_clock_ > 0) {
        --blocks_to_clock_;
        return;
    }
    blocks_to_clock_ = kBlocksPerClock - 1;
    hand_over_if_due();
}

void NativeDraws::hand_over_if_due() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_check_ < kCheckEvery) return;
    put_back();
    Runtime::check_signals();
    last_check_ = std::chrono::steady_clock::now();
    recheck_ = true;
    // An instance of exactly random.Random always has a Mersenne Twister state.
    if (!interpreter_.take(generator_, spins_)) {
        raise_error(PyExc_SystemError, "random's generator changed its kind of state during Brevanto_Percentage");
    }
    holding_ = true;
}

}  // namespace brevanto::simulation
