// The host application's interface as the module calls it: every operation
// of `Rotavia` on one casino table, and the live display `LiveGraph`, each
// name written here once and looked up at call time (the host, a test or a
// debugger may substitute any of them).
#pragma once

#include <pybind11/pybind11.h>

#include "python/runtime.hpp"

namespace brevanto {

// The host's operations on one table.  `casino`, `table`, `currency` and
// `version` are the host's own values, handed back unchanged.
class HostTable {
public:
    HostTable(Runtime runtime, py::object casino_id, py::object table_id, py::object currency_id,
              py::object version_value = py::none())
        : casino(std::move(casino_id)),
          table(std::move(table_id)),
          currency(std::move(currency_id)),
          version(std::move(version_value)),
          rt_(std::move(runtime)) {}

    py::object casino, table, currency, version;

    bool casino_is(const char* name) const { return equals(casino, py::str(name)); }
    bool table_is(const char* name) const { return equals(table, py::str(name)); }

    // ---- the table's state
    py::object max_bets() const { return op("max_bets")(casino, table); }
    bool is_light() const { return truthy(op("is_light")(casino, table)); }
    bool can_I_bet() const { return truthy(op("can_I_bet")(casino, table)); }
    bool bet_time_closed() const { return truthy(op("bet_time_closed")(casino, table)); }
    py::object result_check() const { return op("result_check")(casino, table, 1); }
    py::object get_base_units() const { return op("get_base_units")(casino, table, currency); }
    py::object find_best_combination(double amount) const {
        return op("find_best_combination")(casino, table, currency, amount, version);
    }

    // ---- sound
    void mute() const { op("mute")(casino, table); }
    void speak_message() const { op("speak_message")(); }

    // ---- clicks
    void click_at(const py::object& x, const py::object& y) const { op("click_at")(x, y); }
    void click_at_base_unit(const py::handle& chip_value, double balance, double initial_balance) const {
        op("click_at_base_unit")(casino, table, currency, chip_value, balance, initial_balance, version);
    }
    void click_on_cheval(int first, int second) const { op("click_on_cheval")(casino, table, first, second); }
    void click_on_triple(int street) const { op("click_on_triple")(casino, table, street); }
    void click_on_square(int corner) const { op("click_on_square")(casino, table, corner); }
    void click_at_repeat(double initial_balance) const {
        op("click_at_repeat")(casino, table, initial_balance, version);
    }
    void click_at_double(double initial_balance) const {
        op("click_at_double")(casino, table, initial_balance, version);
    }
    void click_on_black() const { op("click_on_black")(casino, table); }
    void click_at_undo(double balance, double initial_balance) const {
        op("click_at_undo")(casino, table, balance, initial_balance);
    }

    // ---- the session's record
    py::object format_time(const py::object& seconds) const { return op("format_time")(seconds); }
    void save_balance(const py::list& values) const { op("save_balance")(values); }
    void save_data(const py::list& record) const { op("save_data")(record); }
    // The result e-mail: the host's eleven values, and the sender.
    void send_email(const py::object& to_addr, const py::object& result, const py::object& base_unit,
                    double initial_balance, double balance, double goal, const py::object& total_time,
                    const char* sender) const {
        op("send_email")(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
                         total_time, "Brevanto", py::arg("from_addr") = sender);
    }

private:
    py::object op(const char* name) const { return rt_.global("Rotavia").attr(name); }

    Runtime rt_;
};

// The host's live balance graph, when the session shows one: every update is
// followed by keep_alive.
class LiveDisplay {
public:
    void open(const Runtime& rt, double initial_balance) {
        graph_ = rt.global("LiveGraph")("Live Stats", "Brevanto", "assets/Rotavia_logo.ico", initial_balance);
        py::list x;
        x.append(0);
        py::list y;
        y.append(initial_balance);
        show(py::str("Brevanto"), x, y, py::int_(0));
    }

    void show(const py::object& title, const py::list& spins, const py::list& balances,
              const py::object& amount) const {
        graph_.attr("update_graph")(title, spins, balances, amount);
        graph_.attr("keep_alive")();
    }

    void run() const { graph_.attr("run")(); }

private:
    py::object graph_;
};

}  // namespace brevanto
