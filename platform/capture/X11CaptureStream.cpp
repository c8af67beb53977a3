#include "platform/capture/X11CaptureStream.h"

#include <libyuv/scale_argb.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kestrion {
namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, Disconnect>;

struct FreeReply {
    void operator()(void* r) const { std::free(r); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// The connection as the segments see it: they may outlive the stream, and are
// detached from the server only while it still has the connection.
struct Shared {
    std::mutex mutex;
    xcb_connection_t* connection = nullptr; // none once the stream is gone
    struct Attached {
        const std::uint8_t* data;
        std::size_t size;
        xcb_shm_seg_t seg;
    };
    // Holds the segments the server has attached; make adds one, reset takes it out before the
    // memory is unmapped.
    std::vector<Attached> segments;

    // Matches the start address exactly, so a pointer into the middle of a segment is not found
    // and the grab goes through own_ instead.
    std::optional<xcb_shm_seg_t> segmentOf(const std::uint8_t* data, std::size_t size) {
        std::lock_guard lock(mutex);
        for (const auto& s : segments)
            if (s.data == data && s.size >= size) return s.seg;
        return std::nullopt;
    }
};

// A shared-memory segment the server writes grabs into.
class Segment final : public CaptureMemory {
public:
    Segment(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    ~Segment() override { reset(); }

    bool make(std::size_t size) {
        // Must come before the lock: reset takes the same mutex, which is not recursive.
        reset();
        std::lock_guard lock(shared_->mutex);
        xcb_connection_t* c = shared_->connection;
        if (c == nullptr) return false;
        id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id_ < 0) return false;
        void* at = shmat(id_, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            shmctl(id_, IPC_RMID, nullptr);
            id_ = -1;
            return false;
        }
        data_ = static_cast<std::uint8_t*>(at);
        seg_ = xcb_generate_id(c);
        // The checked attach waits for the server's answer. It can fail although shmget worked,
        // for instance when the server runs on another machine and cannot see the segment.
        Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_shm_attach_checked(c, seg_, std::uint32_t(id_), 0)));
        // Marked for removal at once: it goes when both sides have let go, even after a crash.
        shmctl(id_, IPC_RMID, nullptr);
        if (error) {
            seg_ = 0;
            shmdt(data_);
            data_ = nullptr;
            id_ = -1;
            return false;
        }
        size_ = size;
        shared_->segments.push_back({data_, size_, seg_});
        return true;
    }
    // Can be called repeatedly, and on a segment that was never made: seg_ is then 0, which
    // matches no listed segment, and data_ is null.
    void reset() {
        {
            std::lock_guard lock(shared_->mutex);
            auto& list = shared_->segments;
            list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& s) { return s.seg == seg_; }),
                       list.end());
            xcb_connection_t* c = shared_->connection;
            // Once the stream is gone its connection pointer is null and the server has dropped
            // its attachments with the connection, so only this process's mapping is left to undo.
            if (seg_ != 0 && c != nullptr && !xcb_connection_has_error(c)) {
                xcb_shm_detach(c, seg_);
                xcb_flush(c);
            }
        }
        seg_ = 0;
        if (data_ != nullptr) shmdt(data_);
        data_ = nullptr;
        id_ = -1;
        size_ = 0;
    }
    std::uint8_t* data() override { return data_; }
    std::size_t size() const override { return size_; }
    xcb_shm_seg_t seg() const { return seg_; }

private:
    std::shared_ptr<Shared> shared_;
    int id_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    xcb_shm_seg_t seg_ = 0;
};

// Blends the premultiplied ARGB cursor over a BGRX image (both little-endian words).
void drawCursor(std::uint8_t* image, std::size_t stride, int width, int height, const std::uint32_t* cursor, int cw,
                int ch, int left, int top) {
    // Starting at -top skips the cursor rows above the image: with top at -3 drawing begins at
    // cursor row 3, on image row 0. The columns are clipped the same way.
    for (int row = std::max(0, -top); row < ch && top + row < height; ++row) {
        auto* dst = reinterpret_cast<std::uint32_t*>(image + std::size_t(top + row) * stride);
        const std::uint32_t* src = cursor + std::size_t(row) * std::size_t(cw);
        for (int col = std::max(0, -left); col < cw && left + col < width; ++col) {
            const std::uint32_t s = src[col];
            const std::uint32_t a = s >> 24;
            if (a == 0) continue;
            std::uint32_t& d = dst[left + col];
            std::uint32_t out = 0xff000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const std::uint32_t sc = (s >> shift) & 0xff, dc = (d >> shift) & 0xff;
                // The cursor's channel is already multiplied by its alpha, so only the image's is
                // weighted. With alpha 128, cursor 128 and image 200: 128 + 200 * 127 / 255 = 128
                // + 99 = 227. The cap at 255 keeps a sum from spilling into the next channel.
                out |= std::min<std::uint32_t>(255, sc + dc * (255 - a) / 255) << shift;
            }
            d = out;
        }
    }
}

// Edges that merely touch do not count: damage starting at x 1920 misses a monitor covering 0 to
// 1919.
bool intersects(const ScreenRect& a, int x, int y, int w, int h) {
    return x < a.x + a.width && a.x < x + w && y < a.y + a.height && a.y < y + h;
}

// The server assigns each extension its first event code when it starts, so the codes are carried
// along with the flags for what is available.
struct Extensions {
    std::uint8_t randrEvent = 0;
    bool xfixes = false;
    std::uint8_t xfixesEvent = 0;
    bool damage = false;
    std::uint8_t damageEvent = 0;
};

// The cursor image as XFixes last gave it, hot spot applied by the caller.
struct CursorImage {
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    std::vector<std::uint32_t> pixels;
};

class Stream final : public CaptureStream {
public:
    Stream(ConnectionPtr connection, xcb_window_t root, std::uint32_t monitor, int width, int height,
           Extensions extensions)
        : c_(std::move(connection)), root_(root), monitor_(monitor), width_(width), height_(height), ext_(extensions),
          shared_(std::make_shared<Shared>()), own_(std::make_unique<Segment>(shared_)) {
        shared_->connection = c_.get();
        xcb_connection_t* c = c_.get();
        // Layout changes move or resize the monitor; the rectangle is looked up again then.
        xcb_randr_select_input(c, root_,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        if (ext_.xfixes) xcb_xfixes_select_cursor_input(c, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        if (ext_.damage) {
            damage_ = xcb_generate_id(c);
            xcb_damage_create(c, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
        }
        xcb_flush(c);
    }
    ~Stream() override {
        own_.reset();
        std::lock_guard lock(shared_->mutex);
        shared_->connection = nullptr;
        shared_->segments.clear();
    }

    int width() const override { return width_; }
    int height() const override { return height_; }

    std::unique_ptr<CaptureMemory> allocate(std::size_t size) override {
        auto segment = std::make_unique<Segment>(shared_);
        // Without a shared segment the caller still gets usable memory, but grabs then go through
        // own_ and are copied out.
        if (segment->make(size)) return segment;
        return heapCaptureMemory(size);
    }

    void skip() override { readEvents(); }

    GrabResult grab(std::uint8_t* out, std::size_t stride) override {
        xcb_connection_t* c = c_.get();
        readEvents();
        if (xcb_connection_has_error(c)) return lost();
        if (!rect_) {
            rect_ = locate();
            if (!rect_) {
                if (xcb_connection_has_error(c)) return lost();
                return stopped(serverError::gone, "the captured display is gone");
            }
            changed_ = true;
        }
        const ScreenRect rect = *rect_;
        if (rect.width <= 0 || rect.height <= 0) return GrabResult{GrabStatus::idle, {}};

        // The pointer, and the cursor's image when it changed: asked together with
        // the grab, so a frame costs one round trip.
        const auto pointerCookie = xcb_query_pointer(c, root_);
        std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
        if (ext_.xfixes && cursorStale_) cursorCookie = xcb_xfixes_get_cursor_image(c);

        const bool direct = rect.width == width_ && rect.height == height_ && stride == std::size_t(width_) * 4;
        std::optional<xcb_shm_seg_t> target;
        if (direct) target = shared_->segmentOf(out, stride * std::size_t(height_));
        const std::size_t size = std::size_t(rect.width) * std::size_t(rect.height) * 4;
        if (!target && own_->size() < size && !own_->make(size)) {
            xcb_discard_reply(c, pointerCookie.sequence);
            if (cursorCookie) xcb_discard_reply(c, cursorCookie->sequence);
            return stopped(serverError::refused, "no shared memory for the grab");
        }

        // Drawn on since the last grab: the image is asked for at once, beside the pointer.
        auto askImage = [&] {
            if (ext_.damage) xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
            return xcb_shm_get_image(c, root_, std::int16_t(rect.x), std::int16_t(rect.y), std::uint16_t(rect.width),
                                     std::uint16_t(rect.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                     target ? *target : own_->seg(), 0);
        };
        std::optional<xcb_shm_get_image_cookie_t> imageCookie;
        if (changed_ || !ext_.damage) imageCookie = askImage();

        Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, pointerCookie, nullptr));
        if (cursorCookie)
            takeCursor(Reply<xcb_xfixes_get_cursor_image_reply_t>(
                xcb_xfixes_get_cursor_image_reply(c, *cursorCookie, nullptr)));
        if (pointer) {
            const std::pair<int, int> at{pointer->root_x, pointer->root_y};
            if (at != pointerAt_) changed_ = true;
            pointerAt_ = at;
        }
        // A display nothing drew on, with the cursor where it was, gives no new image.
        if (!imageCookie) {
            if (xcb_connection_has_error(c)) return lost();
            if (!changed_) return GrabResult{GrabStatus::idle, {}};
            imageCookie = askImage();
        }
        xcb_generic_error_t* rawError = nullptr;
        Reply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(c, *imageCookie, &rawError));
        Reply<xcb_generic_error_t> error(rawError);
        if (!image) {
            if (xcb_connection_has_error(c)) return lost();
            // The layout is changing under the grab (the rectangle left the screen for a moment).
            rect_.reset();
            return GrabResult{GrabStatus::idle, {}};
        }
        changed_ = false;
        std::uint8_t* pixels = target ? out : own_->data();
        const std::size_t pixelStride = target ? stride : std::size_t(rect.width) * 4;
        if (ext_.xfixes) drawPointer(pixels, pixelStride, rect);
        if (!target)
            libyuv::ARGBScale(own_->data(), rect.width * 4, rect.width, rect.height, out, int(stride), width_, height_,
                              libyuv::kFilterBilinear);
        return GrabResult{GrabStatus::complete, {}};
    }

private:
    static GrabResult stopped(std::int64_t code, std::string text) {
        return GrabResult{GrabStatus::stopped, ServerError{code, std::move(text)}};
    }
    static GrabResult lost() { return stopped(serverError::lost, "the connection to the X server broke"); }

    // What happened since the last grab: layout changes, a new cursor, drawing.
    void readEvents() {
        xcb_connection_t* c = c_.get();
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            Reply<xcb_generic_event_t> event(raw);
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == 0) continue; // an error of a request without reply
            if (ext_.damage && type == ext_.damageEvent + XCB_DAMAGE_NOTIFY) {
                const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(raw);
                if (!rect_ || intersects(*rect_, d->area.x, d->area.y, d->area.width, d->area.height)) changed_ = true;
            } else if (ext_.xfixes && type == ext_.xfixesEvent + XCB_XFIXES_CURSOR_NOTIFY) {
                cursorStale_ = true;
                changed_ = true;
            } else if (type == ext_.randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                       type == ext_.randrEvent + XCB_RANDR_NOTIFY) {
                rect_.reset();
            }
        }
    }

    std::optional<ScreenRect> locate() {
        xcb_connection_t* c = c_.get();
        Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root_, 1), nullptr));
        if (!reply) return std::nullopt;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            if (it.data->name == monitor_) return ScreenRect{it.data->x, it.data->y, it.data->width, it.data->height};
        }
        return std::nullopt;
    }

    void takeCursor(Reply<xcb_xfixes_get_cursor_image_reply_t> cursor) {
        // Cleared even if the reply is missing or too short: the cursor is then left out until a
        // cursor event asks for it again.
        cursorStale_ = false;
        cursor_.reset();
        if (!cursor) return;
        const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
        const int length = xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get());
        // A 24 × 24 cursor needs 576 pixels; a shorter reply would be read past its end by the
        // assign below.
        if (pixels == nullptr || length < int(cursor->width) * int(cursor->height)) return;
        CursorImage image;
        image.width = cursor->width;
        image.height = cursor->height;
        image.xhot = cursor->xhot;
        image.yhot = cursor->yhot;
        image.pixels.assign(pixels, pixels + std::size_t(cursor->width) * cursor->height);
        cursor_ = std::move(image);
    }

    void drawPointer(std::uint8_t* pixels, std::size_t stride, const ScreenRect& rect) {
        if (!cursor_) return;
        // The hot spot is what sits at the pointer's position. Pointer (2000, 300), hot spot (4,
        // 4) and a monitor at (1920, 0) put the image's corner at left 76, top 296.
        drawCursor(pixels, stride, rect.width, rect.height, cursor_->pixels.data(), cursor_->width, cursor_->height,
                   pointerAt_.first - cursor_->xhot - rect.x, pointerAt_.second - cursor_->yhot - rect.y);
    }

    ConnectionPtr c_;
    xcb_window_t root_;
    std::uint32_t monitor_;
    int width_;
    int height_;
    Extensions ext_;
    xcb_damage_damage_t damage_ = 0;
    // Has to be declared before own_: members are initialised in declaration order, and own_ is
    // built from it.
    std::shared_ptr<Shared> shared_;
    // For grabs that are scaled, or land in memory that is not ours.
    std::unique_ptr<Segment> own_ = nullptr;
    // The monitor's rectangle; none until looked up, and again after a layout change.
    std::optional<ScreenRect> rect_;
    // Something to show since the last complete grab; true for the first.
    bool changed_ = true;
    bool cursorStale_ = true;
    std::optional<CursorImage> cursor_;
    std::pair<int, int> pointerAt_{-1, -1};
};

} // namespace

std::variant<std::unique_ptr<CaptureStream>, ServerError>
X11CaptureStream::open(const std::string& displayName, std::uint32_t monitor, int width, int height) {
    if (width <= 0 || height <= 0) return ServerError{serverError::refused, "empty capture size"};
    int screenNumber = 0;
    ConnectionPtr c(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
    if (!c || xcb_connection_has_error(c.get()))
        return ServerError{serverError::unreachable, "no connection to the X server"};

    const xcb_setup_t* setup = xcb_get_setup(c.get());
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return ServerError{serverError::unreachable, "the X screen is missing"};
    const xcb_screen_t* screen = screens.data;

    // Grabs are read as 32-bit pixels; other depths are not handled.
    bool thirtyTwo = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
        if (f.data->depth == screen->root_depth) thirtyTwo = f.data->bits_per_pixel == 32;
    if (!thirtyTwo || screen->root_depth < 24)
        return ServerError{serverError::noExtension, "the X screen has no 32-bit pixel format"};

    Reply<xcb_shm_query_version_reply_t> shm(
        xcb_shm_query_version_reply(c.get(), xcb_shm_query_version(c.get()), nullptr));
    if (!shm) return ServerError{serverError::noExtension, "the X server has no MIT-SHM"};
    Reply<xcb_randr_query_version_reply_t> randr(
        xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr));
    if (!randr || randr->major_version < 1 || (randr->major_version == 1 && randr->minor_version < 5))
        return ServerError{serverError::noExtension, "the X server has no RandR 1.5"};

    Extensions ext;
    ext.randrEvent = xcb_get_extension_data(c.get(), &xcb_randr_id)->first_event;
    Reply<xcb_xfixes_query_version_reply_t> xfixes(
        xcb_xfixes_query_version_reply(c.get(), xcb_xfixes_query_version(c.get(), 4, 0), nullptr));
    if (xfixes) {
        ext.xfixes = true;
        ext.xfixesEvent = xcb_get_extension_data(c.get(), &xcb_xfixes_id)->first_event;
    }
    // Without XDamage every grab counts as a change.
    const auto* damageData = xcb_get_extension_data(c.get(), &xcb_damage_id);
    if (damageData != nullptr && damageData->present) {
        Reply<xcb_damage_query_version_reply_t> damage(
            xcb_damage_query_version_reply(c.get(), xcb_damage_query_version(c.get(), 1, 1), nullptr));
        if (damage) {
            ext.damage = true;
            ext.damageEvent = damageData->first_event;
        }
    }

    auto stream = std::make_unique<Stream>(std::move(c), screen->root, monitor, width, height, ext);
    return std::unique_ptr<CaptureStream>(std::move(stream));
}

} // namespace kestrion
