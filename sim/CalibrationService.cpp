// The calibration service (calutil): the three steps of a view-configuration
// change (2, 3, 1) and the calibration computation (7).

#include "Services.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace ppsim {

namespace {

// The reply word that tells the client the stage it reached has failed. A 0 means a stage passed,
// and 1 means the whole computation finished.
constexpr uint32_t kStageFailed = 2;
constexpr uint32_t kStages = 3; // preprocessing, geometry, blending after the receipt

// Serves one connection's calibration commands in turn. Each command is a 32-bit code followed by
// a payload that depends on the code.
class CalibrationSession {
public:
    CalibrationSession(ServiceContext &context, Connection &connection)
        : context_(context), connection_(connection), wire_(connection)
    {
    }

    void run()
    {
        // cutByFault gets the code before handle reads any payload. release runs after every
        // command, even when handle returned early.
        while (connection_.waitForNextCommand()) {
            const uint32_t code = wire_.u4("the command code");
            cutByFault(context_, connection_, code);
            handle(code);
            wire_.release();
        }
    }

private:
    // Logs the event and applies any matching fault. Returns true when the fault took over the
    // reply, in which case the caller must not send its own.
    bool faulted(Event &e)
    {
        std::optional<FaultRule> fault = logAndApplyFault(context_, wire_, e);
        wire_.release(); // the data has arrived: that is this command's effect
        return fault && answeredByFault(wire_, *fault);
    }

    void handle(uint32_t code)
    {
        Event e;
        e.service = "calibration";
        e.code = code;
        e.connection = connection_.id();
        switch (code) {
        // Code 2 has no payload. Unless a fault takes over, it answers a single word 0.
        case 2:
            if (!faulted(e))
                wire_.sendU4(0);
            return;
        // Code 3 carries two words, which are logged as they came. The reply is 0 whatever their
        // values.
        case 3: {
            uint32_t stereo = wire_.u4("the stereo word of 3");
            uint32_t zero = wire_.u4("the second word of 3");
            e.arguments = {int64_t(stereo), int64_t(zero)};
            if (!faulted(e))
                wire_.sendU4(0);
            return;
        }
        case 1: {
            std::string file = wire_.str("the view configuration file name");
            e.arguments = {file};
            std::string name = file;
            // A trailing ".cfg" is removed only when something comes before it: "wall.cfg" becomes
            // "wall", but ".cfg" alone stays ".cfg" and is checked as a name.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cfg") == 0)
                name.resize(name.size() - 4);
            if (!isPlainName(name))
                reject(context_, e, "not a plain name: '" + file + "'");
            if (faulted(e))
                return;
            bool switched = context_.state.switchViewConfig(name);
            if (!switched)
                crWarning("calibration: no view configuration '%s'", name.c_str());
            // Replies 0 when the view configuration was switched and 1 when the state has none by
            // that name.
            wire_.sendU4(switched ? 0 : 1);
            return;
        }
        case 7:
            return compute(e);
        default:
            reject(context_, e, "unknown command " + std::to_string(code));
        }
    }

    // Command 7 brings a word that must be 4, then a chunk file with its name, then a folder of
    // photos. The event is logged only after all of them have arrived, so a fault rule sees the
    // whole request.
    void compute(Event &e)
    {
        uint32_t word = wire_.u4("the word of 7");
        e.arguments = {int64_t(word)};
        if (word != 4)
            reject(context_, e, "command 7 expects the word 4, got " + std::to_string(word));
        char *received = nullptr;
        ChunkFilePtr config(crRecvChunkfile(connection_.op(), &received));
        // The received name is copied before crFree, and a null name becomes an empty text.
        std::string configName = received ? received : "";
        crFree(received);
        if (!config)
            reject(context_, e, "the configuration file did not arrive");
        e.arguments.push_back(configName);
        e.arguments.push_back(crChunkFileToText(config.get()));

        // The work folder is named after the connection id, so concurrent connections never share
        // photos or results.
        ScopedFolder work(
            context_.state.workDir("calibration-" + std::to_string(connection_.id())));
        fs::path photos = work.path() / "photos";
        fs::path results = work.path() / "results";
        std::error_code ec;
        fs::create_directories(photos, ec);
        fs::create_directories(results, ec);

        if (crReceiveDirectory(connection_.op(), photos.string().c_str()) < 0)
            reject(context_, e, "the photo folder did not arrive");
        e.arguments.push_back(folderListing(photos));

        std::optional<FaultRule> fault = logAndApplyFault(context_, wire_, e);
        wire_.release(); // the data has arrived: that is this command's effect
        // With no fault, the replies are 0, 0 and 0 for the three stages, then 1 for done.
        std::vector<uint32_t> replies(kStages, 0);
        replies.push_back(1);
        if (fault) {
            if (fault->action == FaultAction::Silent)
                return;
            if (fault->action == FaultAction::Answer)
                replies = fault->words;
            // stage=N sends N zeros and then 2: stage=1 gives 0, 2, and stage=0 gives just 2.
            if (fault->action == FaultAction::FailStage) {
                replies.assign(fault->stage, 0);
                replies.push_back(kStageFailed);
            }
        }
        // Each reply first waits stagePauseMs. If sleepMs returns false, the command ends with no
        // further replies. The first non-zero reply sent is the last one.
        for (uint32_t reply : replies) {
            if (!connection_.sleepMs(context_.stagePauseMs))
                return;
            wire_.sendU4(reply);
            if (reply != 0)
                break;
        }
        // Results are built and sent only when the reply list ends in 1. The default list does; a
        // stage failure ends in 2; an Answer list does only when its last word is 1.
        if (replies.empty() || replies.back() != 1)
            return;

        // Photo names and sizes are sorted by name, then by size, so the results do not depend on
        // the order in which the directory lists them.
        std::vector<std::pair<std::string, uintmax_t>> photoList;
        for (const auto &entry : fs::directory_iterator(photos, ec))
            if (entry.is_regular_file(ec))
                photoList.emplace_back(entry.path().filename().string(), entry.file_size(ec));
        std::sort(photoList.begin(), photoList.end());
        WallGeometry geometry = geometryFromConfig(config.get());
        if (!writeCalibrationResult(results, geometry, configName, photoList))
            throw ProtocolError("cannot write the calibration results");
        if (crSendDirectory(connection_.op(), results.string().c_str()) > 0)
            throw ProtocolError("the client went away before the results");
    }

    ServiceContext &context_;
    Connection &connection_;
    Wire wire_;
};

} // namespace

void serveCalibration(ServiceContext &context, Connection &connection)
{
    CalibrationSession(context, connection).run();
}

} // namespace ppsim
