// When the radio is asked again: a radio that sends nothing for a whole
// second while a client runs, once a second until it sends; one line when it
// goes quiet and one when it is back.
#include "radio/RadioWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolink {
namespace {

TEST(RadioWatchTest, Steps)
{
    // Steps: "run" (a client runs), "stop" (none does), "tick N" (the rate
    // tick with N datagrams from the radio so far). For each step, what it
    // fired.
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"a radio that streams", {"run", "tick 0", "tick 400", "tick 800"}, {"", "", "", ""}},
        {"the first tick after a run only starts the count", {"run", "tick 0"}, {"", ""}},
        {"no client runs: silence is right", {"tick 0", "tick 0", "tick 0"}, {"", "", ""}},
        {"a radio switched on late",
         {"run", "tick 0", "tick 0", "tick 0", "tick 0", "tick 250", "tick 650"},
         {"", "", "quiet resend", "resend", "resend", "back", ""}},
        {"a radio that restarts mid-stream",
         {"run", "tick 0", "tick 400", "tick 400", "tick 400", "tick 700"},
         {"", "", "", "quiet resend", "resend", "back"}},
        {"stopped while quiet, run again: asked again, not said again",
         {"run", "tick 0", "tick 0", "stop", "tick 0", "run", "tick 0", "tick 0", "tick 90"},
         {"", "", "quiet resend", "", "", "", "", "resend", "back"}},
        {"another client's run keeps the count", {"run", "tick 0", "run", "tick 0"}, {"", "", "", "quiet resend"}},
        {"a stop and a run between ticks start the count again",
         {"run", "tick 0", "stop", "run", "tick 0", "tick 0"},
         {"", "", "", "", "", "quiet resend"}},
        {"the stream ends while the radio is quiet: nothing more",
         {"run", "tick 0", "tick 0", "stop", "tick 0", "tick 0"},
         {"", "", "quiet resend", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadioWatch watch;
        std::string fired;
        auto note = [&fired](const char* what) {
            return [&fired, what] { fired += fired.empty() ? what : std::string(" ") + what; };
        };
        watch.quiet.connect(note("quiet"));
        watch.resend.connect(note("resend"));
        watch.back.connect(note("back"));
        std::vector<std::string> out;
        for (const std::string& step : c.steps) {
            fired.clear();
            if (step == "run")
                watch.want(true);
            else if (step == "stop")
                watch.want(false);
            else
                watch.onTick(std::stoull(step.substr(5)));
            out.push_back(fired);
        }
        EXPECT_EQ(out, c.out);
    }
}

} // namespace
} // namespace ferrolink
