#include "platform/capture/X11CaptureStream.h"

#include <libyuv/scale_argb.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kestrion {
namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, Disconnect>;

struct FreeReply {
    void operator()(void* r) const { std::free(r); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// A shared-memory segment the server writes the grabs into.
class Segment {
public:
    Segment() = default;
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    ~Segment() { reset(); }

    bool make(xcb_connection_t* c, std::size_t size) {
        reset();
        id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id_ < 0) return false;
        void* at = shmat(id_, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            shmctl(id_, IPC_RMID, nullptr);
            id_ = -1;
            return false;
        }
        data_ = static_cast<std::uint8_t*>(at);
        connection_ = c;
        seg_ = xcb_generate_id(c);
        Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_shm_attach_checked(c, seg_, id_, 0)));
        // Marked for removal at once: it goes when both sides have let go, even after a crash.
        shmctl(id_, IPC_RMID, nullptr);
        if (error) {
            seg_ = 0;
            reset();
            return false;
        }
        size_ = size;
        return true;
    }
    void reset() {
        if (seg_ != 0 && connection_ != nullptr && !xcb_connection_has_error(connection_))
            xcb_shm_detach(connection_, seg_);
        seg_ = 0;
        if (data_ != nullptr) shmdt(data_);
        data_ = nullptr;
        id_ = -1;
        size_ = 0;
    }
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    xcb_shm_seg_t seg() const { return seg_; }

private:
    xcb_connection_t* connection_ = nullptr;
    int id_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    xcb_shm_seg_t seg_ = 0;
};

// Blends the premultiplied ARGB cursor over a BGRX image (both little-endian words).
void drawCursor(std::uint8_t* image, int width, int height, const std::uint32_t* cursor, int cw, int ch, int left,
                int top) {
    for (int row = std::max(0, -top); row < ch && top + row < height; ++row) {
        auto* dst = reinterpret_cast<std::uint32_t*>(image) + std::size_t(top + row) * width;
        const std::uint32_t* src = cursor + std::size_t(row) * cw;
        for (int col = std::max(0, -left); col < cw && left + col < width; ++col) {
            const std::uint32_t s = src[col];
            const std::uint32_t a = s >> 24;
            if (a == 0) continue;
            std::uint32_t& d = dst[left + col];
            std::uint32_t out = 0xff000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const std::uint32_t sc = (s >> shift) & 0xff, dc = (d >> shift) & 0xff;
                out |= std::min<std::uint32_t>(255, sc + dc * (255 - a) / 255) << shift;
            }
            d = out;
        }
    }
}

class Stream final : public CaptureStream {
public:
    Stream(ConnectionPtr connection, xcb_window_t root, std::uint32_t monitor, int width, int height, bool cursor)
        : c_(std::move(connection)), root_(root), monitor_(monitor), width_(width), height_(height),
          cursor_(cursor) {}

    int width() const override { return width_; }
    int height() const override { return height_; }

    GrabResult grab(std::uint8_t* out, std::size_t stride) override {
        xcb_connection_t* c = c_.get();
        if (xcb_connection_has_error(c)) return stopped(serverError::lost, "the connection to the X server broke");
        auto rect = locate();
        if (!rect) {
            if (xcb_connection_has_error(c))
                return stopped(serverError::lost, "the connection to the X server broke");
            return stopped(serverError::gone, "the captured display is gone");
        }
        if (rect->width <= 0 || rect->height <= 0) return GrabResult{GrabStatus::idle, {}};
        const std::size_t size = std::size_t(rect->width) * std::size_t(rect->height) * 4;
        if (segment_.size() < size && !segment_.make(c, size))
            return stopped(serverError::refused, "no shared memory for the grab");

        xcb_generic_error_t* rawError = nullptr;
        Reply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, root_, std::int16_t(rect->x), std::int16_t(rect->y), std::uint16_t(rect->width),
                              std::uint16_t(rect->height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.seg(), 0),
            &rawError));
        Reply<xcb_generic_error_t> error(rawError);
        if (!image) {
            if (xcb_connection_has_error(c))
                return stopped(serverError::lost, "the connection to the X server broke");
            // The layout is changing under the grab (the rectangle left the screen for a moment).
            return GrabResult{GrabStatus::idle, {}};
        }
        if (cursor_) drawPointer(*rect);
        libyuv::ARGBScale(segment_.data(), rect->width * 4, rect->width, rect->height, out, int(stride), width_,
                          height_, libyuv::kFilterBilinear);
        return GrabResult{GrabStatus::complete, {}};
    }

private:
    static GrabResult stopped(std::int64_t code, std::string text) {
        return GrabResult{GrabStatus::stopped, ServerError{code, std::move(text)}};
    }

    std::optional<ScreenRect> locate() {
        xcb_connection_t* c = c_.get();
        Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root_, 1), nullptr));
        if (!reply) return std::nullopt;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            if (it.data->name == monitor_)
                return ScreenRect{it.data->x, it.data->y, it.data->width, it.data->height};
        }
        return std::nullopt;
    }

    void drawPointer(const ScreenRect& rect) {
        xcb_connection_t* c = c_.get();
        Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
            xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        if (!cursor) return;
        const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
        const int length = xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get());
        if (pixels == nullptr || length < int(cursor->width) * int(cursor->height)) return;
        drawCursor(segment_.data(), rect.width, rect.height, pixels, cursor->width, cursor->height,
                   cursor->x - cursor->xhot - rect.x, cursor->y - cursor->yhot - rect.y);
    }

    ConnectionPtr c_;
    xcb_window_t root_;
    std::uint32_t monitor_;
    int width_;
    int height_;
    bool cursor_;
    Segment segment_;
};

} // namespace

std::variant<std::unique_ptr<CaptureStream>, ServerError> X11CaptureStream::open(const std::string& displayName,
                                                                                 std::uint32_t monitor, int width,
                                                                                 int height) {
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

    Reply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(c.get(), xcb_shm_query_version(c.get()), nullptr));
    if (!shm) return ServerError{serverError::noExtension, "the X server has no MIT-SHM"};
    Reply<xcb_randr_query_version_reply_t> randr(
        xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr));
    if (!randr || randr->major_version < 1 || (randr->major_version == 1 && randr->minor_version < 5))
        return ServerError{serverError::noExtension, "the X server has no RandR 1.5"};
    Reply<xcb_xfixes_query_version_reply_t> xfixes(
        xcb_xfixes_query_version_reply(c.get(), xcb_xfixes_query_version(c.get(), 4, 0), nullptr));

    auto stream = std::make_unique<Stream>(std::move(c), screen->root, monitor, width, height, xfixes != nullptr);
    return std::unique_ptr<CaptureStream>(std::move(stream));
}

} // namespace kestrion
