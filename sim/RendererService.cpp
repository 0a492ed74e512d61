// The renderer (calview): the numbered commands of the console's command
// table, on one connection after another.

#include "Services.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace ppsim {

namespace {

// Command 50 is rejected when its segment count is above this, before any segment is read, so a
// large count cannot start a long read loop.
constexpr uint32_t kMaxClipSegments = 16;

// Text form of a chunk block, used only to record the three blocks of command 18 in the event log.
std::string blockText(const CRChunkBlock_s *block)
{
    return crChunkBlockToText(block);
}

// Reads a single unsigned option. It returns the fallback unless exactly one value was read, so an
// absent "line_width" gives 1.
uint32_t uintOf(const CRChunkBlock_s *block, const char *name, uint32_t fallback)
{
    uint32_t value = 0;
    return crChunkBlockOptionAsUints(block, name, &value, 1) == 1 ? value : fallback;
}

// The pattern or polygon message of command 18 as the renderer keeps it.
ProjectorPattern patternOf(const CRChunkBlock_s *parameter)
{
    ProjectorPattern p;
    p.pointOn = uintOf(parameter, "point_on", 0);
    p.lineMode = uintOf(parameter, "line_mode", 0);
    // A message without three "color" doubles is taken as the polygon message, so polygon is true
    // exactly when the color could not be read in full.
    p.polygon = crChunkBlockOptionAsDoubles(parameter, "color", p.color, 3) != 3;
    p.lineWidth = uintOf(parameter, "line_width", 1);
    crChunkBlockOptionAsUints(parameter, "line_pattern", p.lines, 2);
    crChunkBlockOptionAsUints(parameter, "offset", p.offset, 4);
    p.visualizeOffsets = uintOf(parameter, "visualize_offsets", 0);
    // Capped at 64 points, so the buffer holds at most 128 doubles. A request for 100 points reads
    // at most 128 values.
    uint32_t points = std::min<uint32_t>(uintOf(parameter, "polygon_points", 0), 64);
    if (p.pointOn && points > 0) {
        p.polygonPoints.resize(2 * points);
        unsigned n =
            crChunkBlockOptionAsDoubles(parameter, "polygon", p.polygonPoints.data(), 2 * points);
        // The buffer is shrunk to the values actually read, rounded down to an even count so x/y
        // pairs stay whole. If 7 values arrive, 6 are kept, which is 3 points.
        p.polygonPoints.resize(n - n % 2);
    }
    return p;
}

// Serves one connection. The wire wraps that connection for reading arguments and sending replies,
// and every command changes the shared SimState held by reference.
class RendererSession {
public:
    RendererSession(ServiceContext &context, Connection &connection)
        : context_(context), connection_(connection), wire_(connection), state_(context.state)
    {
    }

    // Runs one command per loop until the connection reports no further command or an exception
    // leaves the loop.
    void run()
    {
        while (connection_.waitForNextCommand()) {
            const uint32_t code = wire_.u4("the command code");
            // A cut fault is checked right after the code is read and before any argument, so it
            // closes the connection mid-command.
            cutByFault(context_, connection_, code);
            handle(code);
            // Reached only when handle returns normally, including when a fault rule answered in
            // place of the command.
            wire_.release();
        }
    }

private:
    // Builds the log record common to all commands. Each case adds its own arguments before the
    // fault check.
    Event event(uint32_t code) const
    {
        Event e;
        e.service = "renderer";
        e.code = code;
        e.connection = connection_.id();
        return e;
    }

    // Logs the command; true when a fault rule handled it instead.
    bool faulted(Event &e)
    {
        // logAndApplyFault returns no rule for Delay and Refuse, so those commands go on to normal
        // handling.
        std::optional<FaultRule> fault = logAndApplyFault(context_, wire_, e);
        // answeredByFault returns true for every rule, so any rule returned here replaces the
        // normal handling.
        return fault && answeredByFault(wire_, *fault);
    }

    // A name that becomes part of a path: anything else is hostile.
    std::string checkedName(Event &e, const std::string &name, bool emptyAllowed = false)
    {
        // emptyAllowed lets the target name of rename or copy be empty, so that case is ignored
        // with a warning later rather than rejected here.
        if (name.empty() && emptyAllowed)
            return name;
        if (!isPlainName(name))
            reject(context_, e, "not a plain name: '" + name + "'");
        return name;
    }

    void handle(uint32_t code)
    {
        // Each case reads all of its arguments and records them in e before calling faulted. A
        // fault rule therefore sees and logs the whole command, and nothing is answered or changed
        // before that check.
        Event e = event(code);
        switch (code) {
        case 2: { // display mode
            uint32_t mode = wire_.u4("the display mode of 2");
            e.arguments = {int64_t(mode)};
            if (faulted(e))
                return;
            // An unknown mode is only warned about; it is still passed on unchanged.
            if (mode != 1 && mode != 4 && mode != 8)
                crWarning("renderer: unknown display mode %u, shown as the calibrated view", mode);
            state_.setDisplayMode(mode);
            return;
        }
        case 9:
            return storeCalibration(e);
        case 10:
        case 11:
        case 13: { // activate, delete, make default
            std::string name = wire_.str("the calibration name");
            e.arguments = {name};
            checkedName(e, name);
            if (faulted(e))
                return;
            std::string why = "no calibration named '" + name + "'";
            // Activate and make-default report failure only through their result, so they keep the
            // default reason. Delete may replace the reason through why.
            bool done = code == 10   ? state_.activateCalibration(name)
                        : code == 13 ? state_.setDefaultCalibration(name)
                                     : state_.deleteCalibration(name, &why);
            if (!done)
                crWarning("renderer: command %u ignored: %s", code, why.c_str());
            return;
        }
        case 12: {
            if (faulted(e))
                return;
            for (const auto &name : state_.calibrations())
                wire_.sendStr(name);
            // An empty string ends the list of calibration names.
            wire_.sendStr("");
            return;
        }
        case 15:
        case 16: { // rename, copy
            std::string from = wire_.str("the old calibration name");
            std::string to = wire_.str("the new calibration name");
            e.arguments = {from, to};
            checkedName(e, from);
            checkedName(e, to, true);
            if (faulted(e))
                return;
            std::string why = "an empty name is not taken";
            // An empty target short-circuits, so neither state call runs and why keeps its initial
            // text.
            bool done = !to.empty() && (code == 15 ? state_.renameCalibration(from, to, &why)
                                                   : state_.copyCalibration(from, to, &why));
            if (!done)
                crWarning("renderer: command %u ignored: %s", code, why.c_str());
            return;
        }
        case 17: {
            if (faulted(e))
                return;
            wire_.sendStr(state_.defaultCalibration());
            return;
        }
        case 18:
            return pattern(e);
        case 20: {
            if (faulted(e))
                return;
            wire_.sendU4(0);
            return;
        }
        case 25: {
            uint32_t a = wire_.u4("the first word of 25");
            uint32_t b = wire_.u4("the second word of 25");
            uint32_t c = wire_.u4("the third word of 25");
            e.arguments = {int64_t(a), int64_t(b), int64_t(c)};
            if (faulted(e))
                return;
            // Only the third word acts; a and b are logged and nothing else.
            if (c == 1)
                state_.swapEyes();
            return;
        }
        case 28:
        case 38: {
            // Both 28 and 38 read the whole chunk file before the fault check. 38 hands it to the
            // state to show, and 28 stores it as the current view configuration.
            ChunkFilePtr file = wire_.chunkFile("the view configuration");
            e.arguments = {crChunkFileToText(file.get())};
            if (faulted(e))
                return;
            if (code == 38) {
                state_.showViewConfig(std::move(file));
                return;
            }
            std::string why;
            if (!state_.storeCurrentViewConfig(file.get(), &why))
                crWarning("renderer: view configuration not stored: %s", why.c_str());
            return;
        }
        case 29: {
            std::string name = wire_.str("the view configuration name");
            e.arguments = {name};
            checkedName(e, name);
            if (faulted(e))
                return;
            ChunkFilePtr file = state_.storedViewConfig(name);
            if (!file) {
                crWarning("renderer: no view configuration '%s'; sending an empty one",
                          name.c_str());
                // An empty chunk file is sent for an unknown name, so the reply still has the
                // shape the caller reads.
                file.reset(crChunkFileCreate());
            }
            wire_.sendChunkFile(file.get());
            return;
        }
        case 36: {
            if (faulted(e))
                return;
            wire_.sendStr(state_.currentViewConfig());
            return;
        }
        case 41: {
            if (faulted(e))
                return;
            state_.revertViewConfig();
            return;
        }
        case 50:
            return clipSpaces(e);
        case 54:
        case 77:
        case 78:
        case 79: {
            if (faulted(e))
                return;
            // The command code itself is passed on, so the state picks the stepping behavior from
            // 54, 77, 78 or 79.
            state_.stepPicture(static_cast<int>(code));
            return;
        }
        case 55: {
            std::string folder = wire_.str("the picture folder");
            e.arguments = {folder};
            if (faulted(e))
                return;
            state_.setPictureFolder(folder);
            return;
        }
        case 58: {
            std::string script = wire_.str("the script command");
            e.arguments = {script};
            if (faulted(e))
                return;
            bool known = state_.runScript(script);
            if (!known)
                crWarning("renderer: unknown script '%s'", script.c_str());
            // Replies 0 for a known script and 1 otherwise.
            wire_.sendU4(known ? 0 : 1);
            return;
        }
        case 60: {
            uint32_t what = wire_.u4("the query of 60");
            e.arguments = {int64_t(what)};
            if (faulted(e))
                return;
            // 65537 asks whether the renderer switches view configurations
            // by itself (code 81): it does.
            if (what == 65537) {
                wire_.sendU4(1);
                wire_.sendU4(1);
            } else {
                // Any query other than 65537 gets a single 0 word, not two.
                wire_.sendU4(0);
            }
            return;
        }
        case 67: {
            if (faulted(e))
                return;
            std::string name = state_.runQuickCalibration();
            // An empty name from the quick calibration means it was not stored.
            if (name.empty())
                crWarning("renderer: the quick calibration could not be stored");
            else
                crInfo("renderer: quick calibration stored as '%s'", name.c_str());
            return;
        }
        case 70: {
            uint32_t a = wire_.u4("the first word of 70");
            uint32_t freeze = wire_.u4("the freeze flag of 70");
            uint32_t c = wire_.u4("the third word of 70");
            e.arguments = {int64_t(a), int64_t(freeze), int64_t(c)};
            if (faulted(e))
                return;
            // Only the middle word acts: any nonzero value freezes and 0 unfreezes. The other two
            // are only logged.
            state_.setFrozen(freeze != 0);
            return;
        }
        case 80: {
            uint32_t mask = wire_.u4("the mask of 80");
            uint32_t zero = wire_.u4("the second word of 80");
            // All seven floats are read in a fixed order whatever the mask is, so the wire stays
            // aligned even when placePicture rejects the mask.
            float a[2], b, c[2], d[2];
            a[0] = wire_.f4("the placement");
            a[1] = wire_.f4("the placement");
            b = wire_.f4("the placement");
            c[0] = wire_.f4("the placement");
            c[1] = wire_.f4("the placement");
            d[0] = wire_.f4("the placement");
            d[1] = wire_.f4("the placement");
            e.arguments = {int64_t(mask), int64_t(zero), double(a[0]), double(a[1]), double(b),
                           double(c[0]),  double(c[1]),  double(d[0]), double(d[1])};
            if (faulted(e))
                return;
            if (!state_.placePicture(mask, a, b, c, d))
                crWarning("renderer: unknown picture placement mask %u ignored", mask);
            return;
        }
        case 81: {
            std::string name = wire_.str("the view configuration name");
            e.arguments = {name};
            checkedName(e, name);
            if (faulted(e))
                return;
            bool switched = state_.switchViewConfig(name);
            if (!switched)
                crWarning("renderer: no view configuration '%s'", name.c_str());
            // Replies 0 when the switch happened and 1 when the name is unknown.
            wire_.sendU4(switched ? 0 : 1);
            return;
        }
        default:
            // Ends the session: reject logs the event and throws ProtocolError out of run.
            reject(context_, e, "unknown command " + std::to_string(code));
        }
    }

    // The name must not start with '.', so it cannot look like the hidden ".incoming-" folder. The
    // incoming folder is named after the connection id and is cleared when created and removed by
    // ScopedFolder on return or throw. The directory is received before the fault check, so its
    // file listing is logged as a second argument.
    void storeCalibration(Event &e)
    {
        std::string name = wire_.str("the calibration name of 9");
        e.arguments = {name};
        if (!isPlainName(name) || name[0] == '.')
            reject(context_, e, "not a plain calibration name: '" + name + "'");
        ScopedFolder incoming(state_.dir() / "calibrations" /
                              (".incoming-" + std::to_string(connection_.id())));
        if (crReceiveDirectory(connection_.op(), incoming.path().string().c_str()) < 0)
            reject(context_, e, "the calibration folder did not arrive");
        e.arguments.push_back(folderListing(incoming.path()));
        if (faulted(e))
            return;
        std::string why;
        if (!state_.storeCalibration(name, incoming.path(), &why))
            crWarning("renderer: calibration '%s' not stored: %s", name.c_str(), why.c_str());
    }

    // Reads three blocks in order: command, parameter and end. The parameter block id must be 2 to
    // 9 and maps to projector index id - 2, so id 5 sets index 3. The end block must repeat that
    // id.
    void pattern(Event &e)
    {
        ChunkBlockPtr command = wire_.block("the command block of 18");
        ChunkBlockPtr parameter = wire_.block("the parameter block of 18");
        ChunkBlockPtr end = wire_.block("the end block of 18");
        e.arguments = {blockText(command.get()), blockText(parameter.get()), blockText(end.get())};
        const char *what = nullptr;
        if (!crChunkBlockOptionAsString(command.get(), "command", &what) ||
            std::string(what) != "update_scene")
            reject(context_, e, "the command block does not ask for update_scene");
        uint32_t id = crChunkBlockID(parameter.get());
        if (std::string(crChunkBlockType(parameter.get())) != "parameter" || id < 2 || id > 9)
            reject(context_, e, "the second block is not a parameter block of projector 1 to 8");
        if (std::string(crChunkBlockType(end.get())) != "end" || crChunkBlockID(end.get()) != id)
            reject(context_, e, "the third block is not the matching end block");
        if (faulted(e))
            return;
        // The pattern is decoded only after every check and the fault check have passed.
        state_.setPattern(id - 2, patternOf(parameter.get()));
    }

    // Segments are collected in a local list and applied only after the fault check. A fault that
    // replaces the command, or a rejection, therefore leaves no partial clip update.
    void clipSpaces(Event &e)
    {
        uint32_t count = wire_.u4("the segment count of 50");
        e.arguments = {int64_t(count)};
        // This is checked before the loop, so an oversized count reads no segment data.
        if (count > kMaxClipSegments)
            reject(context_, e, "too many segments: " + std::to_string(count));
        std::vector<std::pair<uint32_t, std::array<float, 4>>> segments;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t id = wire_.u4("a segment id of 50");
            uint32_t zero = wire_.u4("a segment word of 50");
            std::array<float, 4> clip;
            for (float &v : clip)
                v = wire_.f4("a clip space of 50");
            e.arguments.insert(e.arguments.end(),
                               {int64_t(id), int64_t(zero), double(clip[0]), double(clip[1]),
                                double(clip[2]), double(clip[3])});
            segments.emplace_back(id, clip);
        }
        if (faulted(e))
            return;
        for (const auto &[id, clip] : segments)
            state_.setClipSpace(id, clip.data());
    }

    ServiceContext &context_;
    Connection &connection_;
    Wire wire_;
    SimState &state_;
};

} // namespace

// At most one rule is taken for this service and code. With no rule, Delay or Refuse, the event is
// held on the wire with the event log and no rule is returned, so the caller handles the command
// itself. Delay first sleeps, and throws if the sleep is cut short. Any other action writes the
// event at once: Close throws ClosedByFault, and the rest are returned for the caller to answer.
std::optional<FaultRule> logAndApplyFault(ServiceContext &context, Wire &wire, Event &event)
{
    std::optional<FaultRule> rule =
        context.faults.take(wire.connection().service(), static_cast<uint32_t>(event.code));
    if (rule)
        event.fault = rule->source;
    if (!rule || rule->action == FaultAction::Delay || rule->action == FaultAction::Refuse) {
        if (rule && rule->action == FaultAction::Delay && !wire.connection().sleepMs(rule->delayMs))
            throw ProtocolError("the simulator stops");
        wire.hold(event, &context.events);
        return std::nullopt;
    }
    context.events.write(event);
    if (rule->action == FaultAction::Close)
        throw ClosedByFault{rule->source};
    return rule;
}

// Writes the event with the rule's source and throws ClosedByFault when a cut rule matches this
// service and code. It returns without effect otherwise.
void cutByFault(ServiceContext &context, Connection &connection, uint32_t code)
{
    std::optional<FaultRule> rule = context.faults.takeCut(connection.service(), code);
    if (!rule)
        return;
    Event event;
    event.service = connection.service();
    event.code = code;
    event.connection = connection.id();
    event.fault = rule->source;
    context.events.write(event);
    throw ClosedByFault{rule->source};
}

// Never returns. The reason is stored on the event and the event is written before the throw, so
// rejected commands still appear in the log.
void reject(ServiceContext &context, Event &event, const std::string &why)
{
    event.error = why;
    context.events.write(event);
    throw ProtocolError(why);
}

// Only an Answer rule sends anything, each of its words in order. Every other action sends
// nothing, and the result is true in all cases.
bool answeredByFault(Wire &wire, const FaultRule &rule)
{
    if (rule.action == FaultAction::Answer)
        for (uint32_t word : rule.words)
            wire.sendU4(word);
    return true;
}

// Removes any leftover folder at the path and then creates it fresh. The error_code overloads do
// not throw, so a filesystem failure here goes unreported.
ScopedFolder::ScopedFolder(fs::path path) : path_(std::move(path))
{
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_, ec);
}

// Removes the folder and all of its contents; errors are ignored so the destructor does not throw.
ScopedFolder::~ScopedFolder()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Lists only regular files, sorted and joined with '/'. Files b.txt and a.cfg give "a.cfg/b.txt",
// and an empty or unreadable folder gives "".
std::string folderListing(const fs::path &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto &name : names)
        out += (out.empty() ? "" : "/") + name;
    return out;
}

// Serves the renderer commands on this connection until it ends or an exception such as
// ProtocolError or ClosedByFault leaves run.
void serveRenderer(ServiceContext &context, Connection &connection)
{
    RendererSession(context, connection).run();
}

} // namespace ppsim
