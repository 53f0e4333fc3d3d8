/*
 * Turns verdicts, endings and traced calls into the words a report shows, and decides which
 * verdicts fail a run. CaseResult::moved compares a baseline's word with verdictName's, so both
 * sides have to come from that one function. A traced call keeps its fields as text in recorded
 * order, and describe sorts them into arguments, result, time and fault in one pass.
 */
#include "cases/result.hh"

#include <charconv>

namespace kest {

const char *verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Pass: return "PASS";
    case Verdict::Fail: return "FAIL";
    case Verdict::Note: return "NOTE";
    case Verdict::XFail: return "XFAIL";
    case Verdict::XPass: return "XPASS";
    }
    return "FAIL";
}

bool failing(Verdict v) { return v == Verdict::Fail || v == Verdict::XPass; }

std::string Ending::describe() const
{
    switch (kind) {
    case Kind::Status: return "status " + std::to_string(value);
    case Kind::Signal: return "signal " + std::to_string(value);
    case Kind::Hung: return "hung";
    case Kind::NotRun: return "not run";
    }
    return "not run";
}

std::string TracedCall::field(const std::string &key) const
{
    for (const auto &kv : fields)
        if (kv.first == key) return kv.second;
    return "";
}

namespace {

// A duration in microseconds as milliseconds: exact to the microsecond, with at least
// two decimals ("0.35", "0.001", "12.00"). Empty when `us` is not a whole number >= 0.
std::string microsAsMillis(const std::string &us)
{
    if (us.empty() || us.find_first_not_of("0123456789") != std::string::npos) return "";
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(us.data(), us.data() + us.size(), n);
    // A number too large for unsigned long long ends here, and describe then shows the raw text.
    if (ec != std::errc() || end != us.data() + us.size()) return "";
    std::string frac = std::to_string(n % 1000);
    // As a number the remainder has lost its leading zeros: 1005 us leaves 5, which must become
    // 005 to read 1.005.
    frac.insert(0, 3 - frac.size(), '0');
    // At most one zero is dropped, so two decimals stay: 350 us gives 0.35 and 12000 us gives
    // 12.00.
    if (frac.back() == '0') frac.pop_back();
    return std::to_string(n / 1000) + "." + frac;
}

} // namespace

std::string TracedCall::describe() const
{
    std::string args, result, us, fault;
    // The flags tell a field recorded with an empty value from an absent one, and keep the first
    // of a repeated result or us.
    bool hasResult = false, hasUs = false;
    for (const auto &[key, value] : fields) {
        if (key == "result") {
            if (!hasResult) result = value;
            hasResult = true;
        } else if (key == "us") {
            if (!hasUs) us = value;
            hasUs = true;
        } else if (key == "fault") {
            fault = value;
        } else {
            if (!args.empty()) args += ", ";
            args += key + "=" + value;
        }
    }
    std::string out = name + "(" + args + ")";
    if (hasResult) out += " = " + result;
    if (hasUs) {
        std::string ms = microsAsMillis(us);
        out += ms.empty() ? "  [us=" + us + "]" : "  [" + ms + " ms]";
    }
    if (fault == "1") out += "  (injected)";
    return out;
}

bool anyFailed(const TargetResult &target)
{
    for (const auto &r : target.cases)
        if (failing(r.verdict)) return true;
    return false;
}

std::string qualifiedName(const std::string &target, const std::string &caseName)
{
    return target.empty() ? caseName : target + "/" + caseName;
}

} // namespace kest
