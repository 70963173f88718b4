// The settings file that the host's form writes, and the two grid roundings.
#include "session/settings.hpp"

#include "core/rules/grid_rounding.hpp"
#include "python/entry_points.hpp"
#include "python/runtime.hpp"
#include "session/registration.hpp"

namespace brevanto::session {

namespace {

// A settings text that stays unparsable this long is not a write in progress.
constexpr double kSettleTimeForBadSettings = 1.0;

bool means_no_pause(const py::handle& pause) {
    if (pause.is_none()) return true;
    for (const py::object& no_pause :
         {py::object(py::bool_(false)), py::object(py::str(" ")), py::object(py::str("")), py::object(py::str("0"))}) {
        if (equals(pause, no_pause)) return true;
    }
    return false;
}

class SettingsFile {
public:
    explicit SettingsFile(const Runtime& rt) : rt_(rt) {}

    // The folder is made on demand; the file is the host's to create.
    py::object path() const {
        py::object os = rt_.global("os");
        py::object appdata = os.attr("environ").attr("__getitem__")("APPDATA");
        py::object folder = os.attr("path").attr("join")(appdata, "Orvenna_Roulette");
        os.attr("makedirs")(folder, py::arg("exist_ok") = true);
        return os.attr("path").attr("join")(folder, "form_data.txt");
    }

    py::object read(const py::object& file_path) const { return rt_.global("read_data_from_file")(file_path); }

    void empty(const py::object& file_path) const { rt_.name("open")(file_path, "w").attr("close")(); }

    // The host's form may still be writing when the session starts waiting:
    // keep reading until settings appear.  A text that does not parse is a
    // write in progress until the file has stayed unchanged for a while.
    py::object wait_for_settings(const py::object& file_path) const {
        py::object json_error = rt_.global("json").attr("JSONDecodeError");
        py::object unchanged_signature = py::none();
        double unchanged_since = 0.0;
        py::object data = py::none();
        while (data.is_none()) {
            Runtime::check_signals();
            try {
                data = read(file_path);
            } catch (py::error_already_set& error) {
                if (!error.matches(json_error)) throw;
                py::object status = rt_.global("os").attr("stat")(file_path);
                py::object signature = py::make_tuple(status.attr("st_size"), status.attr("st_mtime_ns"));
                const double now = rt_.now();
                if (unchanged_signature.is_none() || !equals(signature, unchanged_signature)) {
                    unchanged_signature = signature;
                    unchanged_since = now;
                } else if (now - unchanged_since >= kSettleTimeForBadSettings) {
                    throw;
                }
                data = py::none();
            }
        }
        return data;
    }

private:
    const Runtime& rt_;
};

}  // namespace

// The pause count, pause minutes and mode from the settings file.
py::list settings_from_file(const Runtime& rt) {
    SettingsFile settings(rt);
    py::object file_path = settings.path();
    py::object data = settings.read(file_path);
    settings.empty(file_path);
    if (data.is_none()) data = settings.wait_for_settings(file_path);

    auto setting = [&rt, &data](Py_ssize_t index) { return item(rt.global("process_pause_mins")(data), index); };
    py::object pause = setting(0);
    pause = means_no_pause(pause) ? py::object(py::int_(0)) : to_int(setting(0));
    py::object pause_time = py::int_(0);
    if (!equals(pause, py::int_(0))) pause_time = to_int(setting(1));
    py::object mode = setting(2);
    py::list number;
    number.append(pause);
    number.append(pause_time);
    number.append(mode);
    return number;
}

py::object read_data_from_file(const Runtime& rt, const py::object& file_path) {
    // A size query rather than a read: an empty file means "no settings yet".
    py::object size = rt.global("os").attr("path").attr("getsize")(file_path);
    if (equals(size, py::int_(0))) return py::none();
    py::object file = rt.name("open")(file_path);
    py::object data;
    try {
        data = rt.global("json").attr("load")(file);
    } catch (py::error_already_set&) {
        try {
            file.attr("close")();
        } catch (py::error_already_set&) {
            // The parse error is the one the caller must see.
        }
        throw;
    }
    file.attr("close")();
    return data;
}

py::tuple process_pause_mins(const py::object& data) {
    py::object get = data.attr("get");
    return py::make_tuple(get("pause"), get("mins"), get("option_menu_mode"));
}

void register_settings(py::module_& m) {
    const Runtime rt{m.attr("__dict__")};
    define(
        m, "round_to_next_multiple_of_0_4",
        [](const py::object& number) { return core::round_to_next_multiple_of_0_4(as_double(number, "number")); },
        py::arg("number"),
        "The next multiple of 0.4 above the amount, rounded to 2 decimals; an amount of whole cents "
        "already on the 0.40 grid stays as it is. A text raises TypeError, an int too large for a float "
        "OverflowError.");
    define(
        m, "round_to_next_multiple_of_0_04",
        [](const py::object& number) { return core::round_to_next_multiple_of_0_04(as_double(number, "number")); },
        py::arg("number"),
        "The amount rounded to 2 decimals and lifted to the next multiple of 0.04; an amount already on that "
        "grid stays as it is. A text raises TypeError, an int too large for a float OverflowError.");
    define(
        m, "read_data_from_file", [rt](const py::object& file_path) { return read_data_from_file(rt, file_path); },
        py::arg("file_path"),
        "The JSON value of the settings file (the host's form writes an object), or None when the file "
        "is empty. A missing file raises FileNotFoundError and a text that is not JSON json.JSONDecodeError, "
        "as os.path.getsize and json.load raise them.");
    define(
        m, "process_pause_mins", [](const py::object& data) { return process_pause_mins(data); }, py::arg("data"),
        "The raw values stored under \"pause\", \"mins\" and \"option_menu_mode\" in the settings object, as "
        "a triple, None for a missing key. A value without a get method raises the AttributeError of that "
        "lookup.");
}

}  // namespace brevanto::session
