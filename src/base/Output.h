// Output: the one connection mechanism between Ferrolink's modules.
//
// A module exposes each of its events as an Output member. Application
// connects targets to it once, at construction; firing the output calls the
// targets synchronously and depth first, in the order they were connected,
// each finishing (with everything it fires in turn) before the next starts.
// Each target receives its own copy of the arguments (byte outputs pass a
// read-only view, so no target can change what the next one sees). An
// output with no target does nothing.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace ferrolink {

template <typename... Args>
class Output {
public:
    using Target = std::function<void(Args...)>;

    void connect(Target target) { m_targets.push_back(std::move(target)); }

    void fire(const Args&... args) const
    {
        for (const Target& target : m_targets)
            target(args...);
    }

    bool isConnected() const { return !m_targets.empty(); }
    // Forgets every target (a module handed on to new owners).
    void disconnectAll() { m_targets.clear(); }

private:
    std::vector<Target> m_targets;
};

} // namespace ferrolink
