/*
 * Parses fault rules of the form SERVICE[:CODE]:ACTION[=VALUE][:COUNT] and keeps the active set
 * for the simulated services to use. parseFaultRule splits the text on colons and checks the
 * service against serviceNames. It then hands the action to parseAction and rejects any
 * combination of service, code and action that it does not allow. FaultSet holds the rules under
 * one mutex: replace swaps in a whole new list, and refuses tells whether a refuse rule names a
 * service. The take functions return the first matching rule in list order; they count a counted
 * rule down and remove it when its count reaches zero.
 */
#include "FaultRules.h"

#include <algorithm>
#include <charconv>

namespace ppsim {

namespace {

// The whole text must be a decimal number that fits in 32 bits. "12" passes; "", "-1", "12x" and
// "4294967296" all fail.
bool parseNumber(const std::string &text, uint32_t *out)
{
    if (text.empty())
        return false;
    const char *begin = text.data();
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, *out);
    return ec == std::errc() && ptr == end;
}

// Keeps empty parts: "a::b" gives {"a", "", "b"}, and "" gives {""}.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t pos = text.find(separator, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? pos : pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

// Always returns false, so callers can return its result directly.
bool fail(std::string *error, const std::string &why)
{
    if (error)
        *error = why;
    return false;
}

// rule.service must be set before this runs, because answer is parsed differently for the tracking
// service.
bool parseAction(const std::string &text, FaultRule &rule, std::string *error)
{
    size_t eq = text.find('=');
    std::string name = text.substr(0, eq);
    // There is a value only after an '='. Both "delay" and "delay=" give an empty value, which
    // parseNumber rejects.
    std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    bool hasValue = eq != std::string::npos;
    if (name == "refuse" || name == "close" || name == "cut" || name == "silent") {
        if (hasValue)
            return fail(error, "'" + name + "' takes no value");
        rule.action = name == "refuse"  ? FaultAction::Refuse
                      : name == "close" ? FaultAction::Close
                      : name == "cut"   ? FaultAction::Cut
                                        : FaultAction::Silent;
        return true;
    }
    if (name == "drop") {
        if (hasValue)
            return fail(error, "'drop' takes no value");
        rule.action = FaultAction::Drop;
        return true;
    }
    if (name == "delay") {
        rule.action = FaultAction::Delay;
        if (!parseNumber(value, &rule.delayMs) || rule.delayMs > 600000)
            return fail(error, "delay needs milliseconds from 0 to 600000");
        return true;
    }
    if (name == "stage") {
        rule.action = FaultAction::FailStage;
        if (!parseNumber(value, &rule.stage) || rule.stage > 3)
            return fail(error, "stage needs a stage number from 0 to 3");
        return true;
    }
    if (name == "answer") {
        rule.action = FaultAction::Answer;
        if (!hasValue)
            return fail(error, "answer needs a value");
        // The tracking answer is kept as text, commas included. Because the rule was already split
        // on ':', the text can never contain a colon.
        if (rule.service == "tracking") {
            rule.text = value;
            return true;
        }
        // Other services take words separated by commas: "answer=1,2,254" gives {1, 2, 254}. An
        // empty item, as in "1,,2", fails.
        for (const auto &word : split(value, ',')) {
            uint32_t w = 0;
            if (!parseNumber(word, &w))
                return fail(error, "answer needs words separated by commas");
            rule.words.push_back(w);
        }
        if (rule.words.size() > 64)
            return fail(error, "answer takes at most 64 words");
        return true;
    }
    return fail(error, "unknown action '" + name + "'");
}

} // namespace

// The eight service names a rule may use. The list is a function-local static, so it is built
// once, on first use.
const std::vector<std::string> &serviceNames()
{
    static const std::vector<std::string> names = {"renderer", "calibration", "serial", "color",
                                                   "webcam",   "tracking",    "camera", "ptpip"};
    return names;
}

bool isServiceName(const std::string &name)
{
    const auto &names = serviceNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<FaultRule> parseFaultRule(const std::string &text, std::string *error)
{
    FaultRule rule;
    rule.source = text;
    // Two parts mean SERVICE:ACTION. With three or four parts, parts[1] is a code, so a count
    // always needs a code or "*": "renderer:*:cut:3" is valid, but "renderer:cut:3" fails because
    // "cut" is not a code.
    std::vector<std::string> parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 4) {
        fail(error, "expected SERVICE[:CODE]:ACTION[=VALUE][:COUNT]");
        return std::nullopt;
    }
    rule.service = parts[0];
    if (!isServiceName(rule.service)) {
        fail(error, "unknown service '" + rule.service + "'");
        return std::nullopt;
    }
    // The action is the first part after the service that is not a code.
    size_t actionIndex = 1;
    if (parts.size() >= 3) {
        const std::string &code = parts[1];
        // "*" leaves code unset, so the rule matches every code of its service.
        if (code != "*") {
            uint32_t value = 0;
            if (!parseNumber(code, &value)) {
                fail(error, "the code must be a number or *");
                return std::nullopt;
            }
            rule.code = value;
        }
        actionIndex = 2;
    }
    if (!parseAction(parts[actionIndex], rule, error))
        return std::nullopt;
    if (actionIndex + 1 < parts.size()) {
        uint32_t count = 0;
        if (!parseNumber(parts[actionIndex + 1], &count) || count == 0 || count > 1000000) {
            fail(error, "the count must be a number from 1 to 1000000");
            return std::nullopt;
        }
        // The count becomes remaining, which the take functions count down.
        rule.remaining = static_cast<int>(count);
    }
    if (rule.action == FaultAction::Refuse && rule.code) {
        fail(error, "refuse applies to a whole service, not to a code");
        return std::nullopt;
    }
    // Refuse rules are never counted, and no take function returns them, so a refuse rule stays in
    // effect until the set is replaced.
    if (rule.action == FaultAction::Refuse && rule.remaining >= 0) {
        fail(error, "refuse takes no count");
        return std::nullopt;
    }
    // The PTP/IP capture fails after its OK: 1 the photo cannot be made, 2 the
    // card cannot take it.
    const bool ptpipCapture =
        rule.service == "ptpip" && rule.code == 0x100Eu && rule.stage >= 1 && rule.stage <= 2;
    // 0x100E is the code 4110 that the message names. stage=1 or stage=2 on it is the only
    // FailStage allowed outside the calibration service.
    if (rule.action == FaultAction::FailStage && rule.service != "calibration" && !ptpipCapture) {
        fail(error, "stage applies to the calibration service and to ptpip:4110 (1 or 2) only");
        return std::nullopt;
    }
    // Drop rules are ptpip-only and carry no code, which is why takeDrop matches on the service
    // alone.
    if (rule.action == FaultAction::Drop && (rule.service != "ptpip" || rule.code)) {
        fail(error, "drop applies to the whole ptpip service only");
        return std::nullopt;
    }
    if (rule.action == FaultAction::Cut && rule.service != "renderer" &&
        rule.service != "calibration") {
        fail(error, "cut applies to the renderer and the calibration service only");
        return std::nullopt;
    }
    return rule;
}

void FaultSet::replace(std::vector<FaultRule> rules)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_ = std::move(rules);
}

// Returns each rule's original text in set order. Counted rules that have been used up are no
// longer listed.
std::vector<std::string> FaultSet::describe() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto &rule : rules_)
        out.push_back(rule.source);
    return out;
}

// True when any refuse rule names the service. The rule is not used up.
bool FaultSet::refuses(const std::string &service) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &rule : rules_)
        if (rule.action == FaultAction::Refuse && rule.service == service)
            return true;
    return false;
}

// take and takeCut share takeFirst. They differ only in whether they look for Cut rules or for
// every other rule that acts on a reply.
std::optional<FaultRule> FaultSet::take(const std::string &service, uint32_t code)
{
    return takeFirst(service, code, false);
}

std::optional<FaultRule> FaultSet::takeCut(const std::string &service, uint32_t code)
{
    return takeFirst(service, code, true);
}

std::optional<FaultRule> FaultSet::takeDrop(const std::string &service)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->action != FaultAction::Drop || it->service != service)
            continue;
        // The rule is copied before erase, which would invalidate the iterator. A rule with no
        // positive remaining stays in the set after every match.
        FaultRule hit = *it;
        if (it->remaining > 0 && --it->remaining == 0)
            rules_.erase(it);
        return hit;
    }
    return std::nullopt;
}

// The first rule for service and code that acts on a reply (cut: that cuts
// the connection instead); a counted rule is used up by the take.
std::optional<FaultRule> FaultSet::takeFirst(const std::string &service, uint32_t code, bool cut)
{
    // Refuse and Drop rules are never returned here, and a rule without a code matches any code.
    // The first match in the list wins, so the order in which rules were given decides between
    // overlapping ones.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->action == FaultAction::Refuse || it->action == FaultAction::Drop ||
            (it->action == FaultAction::Cut) != cut ||
            it->service != service || (it->code && *it->code != code))
            continue;
        FaultRule hit = *it;
        // A count of 3 serves three takes: remaining goes to 2, then 1, then 0, at which point the
        // rule is erased.
        if (it->remaining > 0 && --it->remaining == 0)
            rules_.erase(it);
        return hit;
    }
    return std::nullopt;
}

} // namespace ppsim
