#pragma once
// Which rows an update takes on, and how each selected device ended.

#include <optional>
#include <string>
#include <vector>

#include "device_rows.h"

namespace pelkoflash_gui::headless {

struct Selector {
    enum class By { Serial, Type };
    By by = By::Serial;
    std::string value;
    std::string Text() const;  // "serial=10417", "type=zbusy"
};

// A serial selector matches the serial number as listed, leading zeros aside ("0000042" is
// 42); a type selector matches the family
// ("zbusy", "qzdll", ...), the kind ("card", "network") or the device name, ignoring case.
bool Matches(const Selector& selector, const RowReport& row);

enum class Outcome {
    WouldUpdate,  // dry run: would be programmed
    Updated,
    Failed,
    NotFound,
    Current,  // already runs the offered firmware: not programmed
    Skipped,  // not updatable and not asked for by serial number
};
const char* OutcomeName(Outcome outcome);

struct DeviceResult {
    std::optional<RowReport> row;  // empty for a selector that matched nothing
    std::string selector;          // the selector of a device not found
    Outcome outcome = Outcome::Skipped;
    std::string step;                           // where a failed device failed
    std::string message;                        // why it failed, or why it was skipped
    std::optional<std::string> firmware_after;  // as the rebuilt list shows it
    std::vector<std::string> log;
    bool programmed = false;  // the run programmed it (or tried to): the device was changed
    bool Planned() const { return outcome == Outcome::WouldUpdate; }
};

// The results before the run: every row and every unmatched selector; the rows to be
// programmed are WouldUpdate. A selected row whose firmware file cannot be sent fails at
// "firmware lookup" and is not programmed. With `force`, updatable rows already on the offered
// firmware are programmed again.
std::vector<DeviceResult> MakePlan(const std::vector<RowReport>& rows,
                                   const std::vector<Selector>& selectors, bool force);

struct Summary {
    int would_update = 0, updated = 0, failed = 0, not_found = 0, current = 0, skipped = 0;
    int programmed = 0;
};
Summary Summarise(const std::vector<DeviceResult>& results);
int ExitStatusOf(const Summary& summary);

}  // namespace pelkoflash_gui::headless
