/*
 * Decides, from the device reports and the user's selectors, what an update should do with each
 * device, then tallies the outcomes and turns the tally into an exit status. MakePlan gives each
 * selected row exactly one result, then adds a NotFound result for each selector that matched no
 * row at all. Summarise counts results that the run may have changed since planning, such as
 * Updated outcomes and the programmed flag. ExitStatusOf ranks failures above devices not found.
 */
#include "update_plan.h"

#include <strings.h>

#include "app.h"

namespace pelkoflash_gui::headless {
namespace {

// Case is ignored through strcasecmp, so "ZBUSY" matches "zbusy".
bool SameText(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// An empty string is not digits, so an empty serial is compared exactly.
bool IsDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A string of only zeros gives "0", so "000" and "0" match.
std::string WithoutLeadingZeros(const std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// The numeric form is used only when both sides are all digits: "0000042" matches "42", but "SN42"
// and "42" are compared exactly and do not match.
bool SameSerial(const std::string& listed, const std::string& asked) {
    if (IsDigits(listed) && IsDigits(asked))
        return WithoutLeadingZeros(listed) == WithoutLeadingZeros(asked);
    return listed == asked;
}

}  // namespace

std::string Selector::Text() const {
    return (by == By::Serial ? "serial=" : "type=") + value;
}

bool Matches(const Selector& selector, const RowReport& row) {
    if (selector.by == Selector::By::Serial)
        return SameSerial(row.serial, selector.value);
    // Any one of the three fields is enough; for example "card" matches every card row through its
    // kind.
    return SameText(row.family, selector.value) || SameText(row.kind, selector.value) ||
           SameText(row.name, selector.value);
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::WouldUpdate:
            return "would_update";
        case Outcome::Updated:
            return "updated";
        case Outcome::Failed:
            return "failed";
        case Outcome::NotFound:
            return "not_found";
        case Outcome::Current:
            return "current";
        case Outcome::Skipped:
            return "skipped";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

std::vector<DeviceResult> MakePlan(const std::vector<RowReport>& rows,
                                   const std::vector<Selector>& selectors, bool force) {
    std::vector<DeviceResult> results;
    for (const RowReport& row : rows) {
        // With no selectors every row is selected. A row matched by several selectors still gives
        // one result, and it counts as asked for by serial if any matching selector is a serial
        // one.
        bool selected = selectors.empty();
        bool by_serial = false;
        for (const Selector& selector : selectors) {
            if (Matches(selector, row)) {
                selected = true;
                by_serial = by_serial || selector.by == Selector::By::Serial;
            }
        }
        if (!selected)
            continue;
        DeviceResult result;
        result.row = row;
        const bool offered = !row.offered.empty() && row.offered != "missing";
        // This test comes first, so a firmware problem outranks both not-updatable and current.
        if (selected && !row.firmware_problem.empty()) {
            // The folder names firmware for the device that cannot be sent: a failure, whoever
            // asked, and the device is not touched.
            result.outcome = Outcome::Failed;
            result.step = "firmware lookup";
            result.message = row.firmware_problem;
        } else if (!row.updatable || !offered) {
            // Asked for by its serial number, a device that cannot be updated is a failure;
            // met by a wider choice it is only passed over.
            result.outcome = by_serial ? Outcome::Failed : Outcome::Skipped;
            result.step = by_serial ? "plan" : "";
            // An updatable row reaches this branch only through a missing offer; any other row
            // carries its report's reason.
            result.message = row.updatable ? "the folder offers no firmware version for this device"
                                           : row.reason;
        } else if (!row.NeedsUpdate() && !force) {
            result.outcome = Outcome::Current;
            result.message = "already runs the offered firmware";
        } else {
            result.outcome = Outcome::WouldUpdate;
        }
        results.push_back(std::move(result));
    }
    // A selector that matched only skipped rows still counts as matched. Repeated unmatched
    // selectors each add their own NotFound result after all row results.
    for (const Selector& selector : selectors) {
        bool matched = false;
        for (const RowReport& row : rows)
            matched = matched || Matches(selector, row);
        if (matched)
            continue;
        DeviceResult result;
        result.selector = selector.Text();
        result.outcome = Outcome::NotFound;
        result.step = "scan";
        result.message = "no listed device matches " + selector.Text();
        results.push_back(std::move(result));
    }
    return results;
}

Summary Summarise(const std::vector<DeviceResult>& results) {
    Summary summary;
    for (const DeviceResult& result : results) {
        // The programmed count is independent of the outcome, so a device that was programmed and
        // then failed counts in both totals.
        if (result.programmed)
            ++summary.programmed;
        switch (result.outcome) {
            case Outcome::WouldUpdate:
                ++summary.would_update;
                break;
            case Outcome::Updated:
                ++summary.updated;
                break;
            case Outcome::Failed:
                ++summary.failed;
                break;
            case Outcome::NotFound:
                ++summary.not_found;
                break;
            case Outcome::Current:
                ++summary.current;
                break;
            case Outcome::Skipped:
                ++summary.skipped;
                break;
        }
    }
    return summary;
}

int ExitStatusOf(const Summary& summary) {
    // Example: one failure and two devices not found give kExitDeviceFailed; Current and Skipped
    // results never change the status.
    if (summary.failed > 0)
        return kExitDeviceFailed;
    if (summary.not_found > 0)
        return kExitNotFound;
    return kExitSuccess;
}

}  // namespace pelkoflash_gui::headless
