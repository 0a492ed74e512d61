// The virtual DSLR as a PTP/IP camera (ISO 15740 over TCP): what outlasts one
// connection. Its card (the photos taken and not yet deleted), the photo size
// it is set to, and the open PTP/IP connections, whose event channels the
// command channels feed. Shutter speed, aperture and focus are those of the
// VirtualCamera, so both faces of the camera share one set of settings.
// Like a camera, it serves one initiator at a time (more when asked to), and
// gives an initiator's event channel only to that initiator.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ppsim {

class PtpIpCamera {
public:
    // The card holds at most this many photos; a capture then answers "store full".
    static constexpr size_t kCardPhotos = 16;
    static constexpr uint32_t kStorageId = 0x00010001;
    // Events kept for an event channel that is not (or no longer) there; the
    // oldest go first.
    static constexpr size_t kQueuedEvents = 64;

    struct Photo {
        uint32_t handle = 0;
        std::string name;     // DSC_0001.JPG
        std::string captured; // YYYYMMDDThhmmss
        int width = 0;
        int height = 0;
        std::shared_ptr<const std::string> jpeg;
    };

    // One initiator's connection pair: the command channel queues events, the
    // event channel writes them.
    struct Link {
        uint32_t number = 0;
        std::string host; // the initiator's address, without the port
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> events; // whole packets, ready to write
        bool commandOpen = true;
        bool eventAttached = false;
    };

    // model: a model of the camera table; size 0 large, 1 medium, 2 small;
    // initiators: how many it serves at once.
    PtpIpCamera(std::string model, int size, int initiators = 1);

    const std::string &model() const { return model_; }
    // The model's three photo sizes, "WIDTHxHEIGHT".
    const std::vector<std::string> &sizes() const { return sizes_; }
    int sizeIndex() const;
    bool setSizeIndex(int index);
    void photoSize(int *width, int *height) const;

    // The card. add() is false when it is full.
    std::vector<uint32_t> handles() const;
    std::optional<Photo> photo(uint32_t handle) const;
    bool add(Photo photo);
    bool remove(uint32_t handle);
    void removeAll();
    bool full() const;
    // Handle and file name of the next photo.
    std::pair<uint32_t, std::string> nextName();

    // A new initiator's link, under a connection number no one can guess;
    // nullptr when the camera already serves as many initiators as it takes.
    std::shared_ptr<Link> openLink(const std::string &host);
    // The link of an open command channel of the same host, for its event
    // channel; nullptr and the reason when there is none, it belongs to
    // another host or already has its event channel.
    std::shared_ptr<Link> attachEvents(uint32_t number, const std::string &host, std::string *why);
    // The event channel has ended: what it had not sent is dropped, and the
    // initiator may open a new one.
    static void detachEvents(Link &link);
    // Queues an event packet for the link's event channel.
    static void queueEvent(Link &link, std::string packet);
    void closeLink(const std::shared_ptr<Link> &link);

private:
    std::string model_;
    std::vector<std::string> sizes_;
    std::vector<std::pair<int, int>> dimensions_;
    mutable std::mutex mutex_;
    int size_ = 0;
    std::map<uint32_t, Photo> card_;
    uint32_t nextHandle_ = 1;
    int initiators_ = 1;
    std::mt19937 numbers_{std::random_device{}()};
    std::map<uint32_t, std::weak_ptr<Link>> links_;
};

} // namespace ppsim
