#include "media/video/ffmpeg/CFfmpegMovieDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

namespace velmora {

namespace {

constexpr int kIoBufferSize = 32768;
// Decoded pictures kept ahead of the display: a few frames (a 1080p picture is 8 MB).
constexpr size_t kPicturesAhead = 3;
// Sound kept ahead of what was read: about a second, never more than ten.
constexpr int64_t kSoundAhead = CFfmpegMovieDecoder::kSampleRate;
constexpr int64_t kMostSound = 10 * CFfmpegMovieDecoder::kSampleRate;
// Compressed video read ahead to reach the sound: never more than this.
constexpr size_t kMostPacketBytes = 64u << 20;
// Pictures larger than this are refused before anything is allocated for them.
constexpr int kMaxSide = 8192;
// How often a wait for the decoder looks whether the caller wants it to stop.
constexpr std::chrono::milliseconds kStopLookInterval(20);

int readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* input = static_cast<const SMovieInput*>(opaque);
    unsigned got = input->read(input->opaque, buffer, static_cast<unsigned>(std::max(size, 0)));
    return got == 0 ? AVERROR_EOF : static_cast<int>(std::min(got, static_cast<unsigned>(std::max(size, 0))));
}

int64_t seekFile(void* opaque, int64_t offset, int whence) {
    auto* input = static_cast<const SMovieInput*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
        return input->size(input->opaque);
    }
    const int origin = (whence & ~AVSEEK_FORCE) == SEEK_CUR   ? 1
                       : (whence & ~AVSEEK_FORCE) == SEEK_END ? 2
                                                              : 0;
    const int64_t position = input->seek(input->opaque, offset, origin);
    return position < 0 ? -1 : position;
}

// FFmpeg's interrupt callback: non-zero stops what it is doing (the game is asked to end).
int stopWanted(void* opaque) {
    auto* input = static_cast<const SMovieInput*>(opaque);
    return input->stopWanted != nullptr && input->stopWanted() ? 1 : 0;
}

// Containers that name other files (playlists, references) must not reach past the one file given.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

}  // namespace

struct CFfmpegMovieDecoder::SFfmpeg {
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Microseconds of the container's first time stamp: the movie's time 0.
    int64_t startTime = 0;
    int64_t nextPictureTime = 0;
    int64_t pictureDuration = 0;

    ~SFfmpeg() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        sws_freeContext(scaler);
        avformat_close_input(&format);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

CFfmpegMovieDecoder::CFfmpegMovieDecoder() = default;

CFfmpegMovieDecoder::~CFfmpegMovieDecoder() {
    close();
}

bool CFfmpegMovieDecoder::open(const SMovieInput& newInput) {
    // FFmpeg would write its complaints about damaged files to standard error; the engine has its own log.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    close();
    if (newInput.read == nullptr || newInput.seek == nullptr || newInput.size == nullptr ||
        newInput.seek(newInput.opaque, 0, 0) != 0) {
        return true;
    }
    input = newInput;
    ffmpeg = std::make_unique<SFfmpeg>();
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        close();
        return true;
    }
    ffmpeg->io = avio_alloc_context(buffer, kIoBufferSize, 0, &input, readPacket, nullptr, seekFile);
    ffmpeg->format = avformat_alloc_context();
    ffmpeg->packet = av_packet_alloc();
    ffmpeg->frame = av_frame_alloc();
    if (ffmpeg->io == nullptr || ffmpeg->format == nullptr || ffmpeg->packet == nullptr ||
        ffmpeg->frame == nullptr) {
        if (ffmpeg->io == nullptr) {
            av_free(buffer);
        }
        close();
        return true;
    }
    ffmpeg->format->pb = ffmpeg->io;
    ffmpeg->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    ffmpeg->format->io_open = refuseOpen;
    // FFmpeg looks at it while it probes the streams, which may decode for a while.
    ffmpeg->format->interrupt_callback.callback = stopWanted;
    ffmpeg->format->interrupt_callback.opaque = &input;
    // On failure avformat_open_input frees the context it was given.
    if (avformat_open_input(&ffmpeg->format, "", nullptr, nullptr) < 0 ||
        avformat_find_stream_info(ffmpeg->format, nullptr) < 0) {
        close();
        return true;
    }
    AVFormatContext* format = ffmpeg->format;
    ffmpeg->startTime = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;

    auto openStream = [format](AVMediaType type, SStreamRef& out) {
        const AVCodec* codec = nullptr;
        int index = av_find_best_stream(format, type, -1, -1, &codec, 0);
        if (index < 0 || codec == nullptr ||
            (format->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            return;
        }
        AVCodecContext* context = avcodec_alloc_context3(codec);
        if (context == nullptr ||
            avcodec_parameters_to_context(context, format->streams[index]->codecpar) < 0 ||
            (type == AVMEDIA_TYPE_VIDEO && (context->width <= 0 || context->height <= 0 ||
                                            context->width > kMaxSide || context->height > kMaxSide)) ||
            avcodec_open2(context, codec, nullptr) < 0) {
            avcodec_free_context(&context);
            return;
        }
        out.context = context;
        out.index = index;
    };
    openStream(AVMEDIA_TYPE_VIDEO, video);
    openStream(AVMEDIA_TYPE_AUDIO, audio);
    if (!hasVideo() && !hasAudio()) {
        close();
        return true;
    }
    if (hasVideo()) {
        width = video.context->width;
        height = video.context->height;
        AVStream* stream = format->streams[video.index];
        AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        ffmpeg->pictureDuration = rate.num > 0 && rate.den > 0 ? av_rescale(1000, rate.den, rate.num) : 40;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = blocked = ended = false;
        inputEnded = videoFlushed = false;
        wantedTime = -1;
        pictures.clear();
        sound.clear();
        soundPlaced = false;
        soundStart = soundPosition = 0;
        videoEnd = 0;
    }
    try {
        thread = std::thread(&CFfmpegMovieDecoder::run, this);
    } catch (const std::system_error&) {
        close();
        return true;
    }
    return false;
}

void CFfmpegMovieDecoder::close() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    for (AVPacket* packet : videoPackets) {
        av_packet_free(&packet);
    }
    videoPackets.clear();
    videoPacketBytes = 0;
    avcodec_free_context(&video.context);
    avcodec_free_context(&audio.context);
    video = audio = SStreamRef();
    ffmpeg.reset();
    input = SMovieInput();
    width = height = 0;
}

int64_t CFfmpegMovieDecoder::toMilliseconds(int index, int64_t timestamp) const {
    // Damaged files carry any value here; far beyond any movie's length they are cut, so the arithmetic
    // cannot overflow.
    constexpr int64_t kLimit = int64_t{1} << 50;
    const int64_t us = std::clamp<int64_t>(
        av_rescale_q(timestamp, ffmpeg->format->streams[index]->time_base, AVRational{1, 1000000}), -kLimit,
        kLimit);
    return (us - std::clamp(ffmpeg->startTime, -kLimit, kLimit)) / 1000;
}

bool CFfmpegMovieDecoder::canDecodePicture() const {
    return hasVideo() && pictures.size() < kPicturesAhead &&
           (!videoPackets.empty() || (inputEnded && !videoFlushed));
}

bool CFfmpegMovieDecoder::hasWork() const {
    return canDecodePicture() || wantsInput() || (inputEnded && (videoFlushed || !hasVideo()));
}

bool CFfmpegMovieDecoder::wantsInput() const {
    if (inputEnded || videoPacketBytes >= kMostPacketBytes) {
        return false;
    }
    const int64_t soundAhead = soundStart + static_cast<int64_t>(sound.size() / 2) - soundPosition;
    if (hasAudio() && soundAhead >= kMostSound) {
        return false;
    }
    return (hasAudio() && soundAhead < kSoundAhead) ||
           (hasVideo() && videoPackets.empty() && pictures.size() < kPicturesAhead);
}

bool CFfmpegMovieDecoder::readInput() {
    AVPacket* packet = ffmpeg->packet;
    if (av_read_frame(ffmpeg->format, packet) < 0) {
        return false;
    }
    if (packet->stream_index == video.index) {
        AVPacket* kept = av_packet_alloc();
        if (kept != nullptr) {
            av_packet_move_ref(kept, packet);
            std::lock_guard<std::mutex> lock(mutex);
            videoPacketBytes += static_cast<size_t>(std::max(kept->size, 0));
            videoPackets.push_back(kept);
        }
    } else if (packet->stream_index == audio.index) {
        decode(audio, packet);
    }
    av_packet_unref(packet);
    return true;
}

void CFfmpegMovieDecoder::run() {
    for (;;) {
        AVPacket* packet = nullptr;
        bool flushVideo = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            auto ready = [this] { return stopping || hasWork(); };
            if (!ready()) {
                blocked = true;
                changed.notify_all();
                changed.wait(lock, ready);
                blocked = false;
            }
            if (stopping) {
                return;
            }
            if (canDecodePicture()) {
                if (!videoPackets.empty()) {
                    packet = videoPackets.front();
                    videoPackets.pop_front();
                    videoPacketBytes -= static_cast<size_t>(std::max(packet->size, 0));
                } else {
                    flushVideo = true;
                }
            } else if (!wantsInput()) {
                break;
            }
        }
        if (packet != nullptr) {
            decode(video, packet);
            av_packet_free(&packet);
        } else if (flushVideo) {
            decode(video, nullptr);
            std::lock_guard<std::mutex> lock(mutex);
            videoFlushed = true;
        } else if (!readInput()) {
            // The end, or data that cannot be read on: what the sound decoder still holds comes out; the
            // pictures follow as their turn comes.
            if (hasAudio()) {
                decode(audio, nullptr);
            }
            std::lock_guard<std::mutex> lock(mutex);
            inputEnded = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    changed.notify_all();
}

void CFfmpegMovieDecoder::decode(SStreamRef& stream, const AVPacket* packet) {
    // A damaged packet is refused here and the movie goes on with the next one.
    if (avcodec_send_packet(stream.context, packet) < 0 && packet != nullptr) {
        return;
    }
    AVFrame* frame = ffmpeg->frame;
    while (avcodec_receive_frame(stream.context, frame) == 0) {
        if (&stream == &video) {
            addPicture(frame);
        } else {
            addSound(frame);
        }
        av_frame_unref(frame);
    }
}

void CFfmpegMovieDecoder::addPicture(AVFrame* frame) {
    // Every picture is scaled to the stream's size, whatever size a damaged stream switches to.
    if (frame->width <= 0 || frame->height <= 0 || frame->width > kMaxSide || frame->height > kMaxSide) {
        return;
    }
    ffmpeg->scaler = sws_getCachedContext(ffmpeg->scaler, frame->width, frame->height,
                                          static_cast<AVPixelFormat>(frame->format), width, height,
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (ffmpeg->scaler == nullptr) {
        return;
    }
    SFrame picture;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!spare.empty()) {
            picture = std::move(spare.back());
            spare.pop_back();
        }
    }
    picture.pixels.resize(static_cast<size_t>(width) * height * 4);
    uint8_t* planes[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    if (sws_scale(ffmpeg->scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) {
        return;
    }
    const int64_t stamp = frame->best_effort_timestamp;
    picture.time = stamp != AV_NOPTS_VALUE ? toMilliseconds(video.index, stamp) : ffmpeg->nextPictureTime;
    // A picture stays ten seconds at most, whatever a damaged stream says.
    const int64_t duration = std::clamp<int64_t>(
        frame->pkt_duration > 0
            ? av_rescale_q(frame->pkt_duration, ffmpeg->format->streams[video.index]->time_base,
                           AVRational{1, 1000})
            : ffmpeg->pictureDuration,
        0, 10000);
    ffmpeg->nextPictureTime = picture.time + duration;
    std::lock_guard<std::mutex> lock(mutex);
    videoEnd = std::max(videoEnd, ffmpeg->nextPictureTime);
    pictures.push_back(std::move(picture));
    while (pictures.size() >= 2 && pictures[1].time <= wantedTime) {
        spare.push_back(std::move(pictures.front()));
        pictures.erase(pictures.begin());
    }
    spare.resize(std::min(spare.size(), size_t{2}));
    changed.notify_all();
}

void CFfmpegMovieDecoder::addSound(AVFrame* frame) {
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0) {
        return;
    }
    if (ffmpeg->resampler == nullptr) {
        AVChannelLayout in{};
        if (av_channel_layout_copy(&in, &frame->ch_layout) < 0 || in.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_uninit(&in);
            av_channel_layout_default(&in, frame->ch_layout.nb_channels);
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&ffmpeg->resampler, &stereo, AV_SAMPLE_FMT_S16, kSampleRate, &in,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(ffmpeg->resampler) < 0) {
            swr_free(&ffmpeg->resampler);
            av_channel_layout_uninit(&in);
            return;
        }
        av_channel_layout_uninit(&in);
    }
    const int most = swr_get_out_samples(ffmpeg->resampler, frame->nb_samples);
    if (most <= 0) {
        return;
    }
    std::vector<int16_t> converted(static_cast<size_t>(most) * 2);
    auto* out = reinterpret_cast<uint8_t*>(converted.data());
    const int got = swr_convert(ffmpeg->resampler, &out, most,
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!soundPlaced) {
        // The sound starts where its first time stamp says; what follows is taken as continuous.
        const int64_t stamp = frame->best_effort_timestamp;
        const int64_t ms = stamp != AV_NOPTS_VALUE ? toMilliseconds(audio.index, stamp) : 0;
        soundStart = std::clamp<int64_t>(ms, 0, kMostSound) * kSampleRate / 1000;
        soundPlaced = true;
    }
    sound.insert(sound.end(), converted.begin(), converted.begin() + static_cast<long>(got) * 2);
    changed.notify_all();
}

void CFfmpegMovieDecoder::waitFor(int64_t ms, int64_t audioEnd) {
    std::unique_lock<std::mutex> lock(mutex);
    if (ms > wantedTime) {
        wantedTime = ms;
        // Pictures already due but the last go, so the decoder has room to reach the time.
        while (pictures.size() >= 2 && pictures[1].time <= wantedTime) {
            spare.push_back(std::move(pictures.front()));
            pictures.erase(pictures.begin());
        }
        spare.resize(std::min(spare.size(), size_t{2}));
        changed.notify_all();
    }
    const auto ready = [&] {
        // The blocked flag alone may be stale: the thread set it before this call made room and has not woken
        // yet. It stays blocked only when it still has nothing to do.
        if (ended || (blocked && !hasWork())) {
            return true;
        }
        const bool pictureKnown = !hasVideo() || (!pictures.empty() && pictures.back().time > ms);
        const bool soundKnown =
            !hasAudio() || soundStart + static_cast<int64_t>(sound.size() / 2) >= audioEnd;
        return pictureKnown && soundKnown;
    };
    // A decoder slower than the movie would hold the caller for as long as it lags: a request to end stops
    // the wait where it is.
    while (!ready() && !(input.stopWanted != nullptr && input.stopWanted())) {
        changed.wait_for(lock, kStopLookInterval);
    }
}

bool CFfmpegMovieDecoder::takeFrame(int64_t ms, std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t due = 0;
    while (due < pictures.size() && pictures[due].time <= ms) {
        ++due;
    }
    if (due == 0) {
        return false;
    }
    std::swap(out, pictures[due - 1].pixels);
    for (size_t i = 0; i < due; ++i) {
        spare.push_back(std::move(pictures[i]));
    }
    pictures.erase(pictures.begin(), pictures.begin() + static_cast<long>(due));
    spare.resize(std::min(spare.size(), size_t{2}));
    changed.notify_all();
    return true;
}

void CFfmpegMovieDecoder::readAudio(int16_t* out, uint32_t frames) {
    std::fill(out, out + size_t{frames} * 2, int16_t{0});
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t end = soundPosition + frames;
    const int64_t available = soundStart + static_cast<int64_t>(sound.size() / 2);
    const int64_t from = std::max(soundPosition, soundStart);
    const int64_t to = std::min(end, available);
    if (to > from) {
        std::memcpy(out + (from - soundPosition) * 2, sound.data() + (from - soundStart) * 2,
                    static_cast<size_t>(to - from) * 2 * sizeof(int16_t));
    }
    // Sound that was due and is read (or was missed) goes.
    const int64_t drop = std::clamp<int64_t>(end - soundStart, 0, static_cast<int64_t>(sound.size() / 2));
    sound.erase(sound.begin(), sound.begin() + static_cast<long>(drop) * 2);
    soundStart += drop;
    soundPosition = end;
    changed.notify_all();
}

bool CFfmpegMovieDecoder::isFinished(int64_t ms) {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t soundEnd = (soundStart + static_cast<int64_t>(sound.size() / 2)) * 1000 / kSampleRate;
    return ended && pictures.empty() && ms >= std::max(videoEnd, soundEnd);
}

}  // namespace velmora

// The module's one export: the engine finds it by name once it has loaded the module.
extern "C" __attribute__((visibility("default"))) velmora::IMovieDecoder* velmora_create_movie_decoder(
    int version) {
    if (version != velmora::kMovieModuleVersion) {
        return nullptr;
    }
    try {
        return new velmora::CFfmpegMovieDecoder();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
