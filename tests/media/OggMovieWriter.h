#pragma once

// Writes small Ogg movies (Theora pictures beside a Vorbis sound) for the movie tests, with the pages laid
// out as the test asks: each stream's pages are ordered by their time, and the sound's pages can be held back
// behind pictures that come a given time later, as muxers that write about a second of pictures ahead of the
// sound do. The sound is a sweep whose every sample the tests can compute (sweepSample).
#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

struct SOggMovie {
    int width = 64;
    int height = 48;
    int fps = 25;
    double seconds = 3.0;
    // The sound's pages come after the pictures of this many seconds later.
    double soundBehind = 1.0;
    // The sweep: from this frequency to the next over the movie's length, at this peak (of 1.0).
    double fromHz = 200;
    double toHz = 2000;
    double peak = 0.5;
};

constexpr int kOggMovieRate = 44100;

// Sample i of the sweep at 44100 Hz, as a fraction of full scale.
inline double sweepSample(const SOggMovie& movie, int64_t i) {
    const double t = static_cast<double>(i) / kOggMovieRate;
    const double phase =
        2 * M_PI * (movie.fromHz * t + (movie.toHz - movie.fromHz) * t * t / (2 * movie.seconds));
    return movie.peak * std::sin(phase);
}

namespace detail {

struct SPage {
    double time;
    std::string bytes;
};

inline std::string pageBytes(const ogg_page& page) {
    return std::string(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len)) +
           std::string(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
}

}  // namespace detail

// True on failure.
inline bool writeOggMovie(const std::string& path, const SOggMovie& movie) {
    th_info info;
    th_info_init(&info);
    info.frame_width = static_cast<ogg_uint32_t>((movie.width + 15) & ~15);
    info.frame_height = static_cast<ogg_uint32_t>((movie.height + 15) & ~15);
    info.pic_width = static_cast<ogg_uint32_t>(movie.width);
    info.pic_height = static_cast<ogg_uint32_t>(movie.height);
    info.fps_numerator = static_cast<ogg_uint32_t>(movie.fps);
    info.fps_denominator = 1;
    info.pixel_fmt = TH_PF_420;
    info.quality = 32;
    info.keyframe_granule_shift = 5;
    th_enc_ctx* theora = th_encode_alloc(&info);
    th_info_clear(&info);
    if (theora == nullptr) {
        return true;
    }
    vorbis_info vorbis;
    vorbis_info_init(&vorbis);
    if (vorbis_encode_init_vbr(&vorbis, 2, kOggMovieRate, 0.6f) != 0) {
        th_encode_free(theora);
        return true;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &vorbis);
    vorbis_block_init(&dsp, &block);

    ogg_stream_state videoStream, soundStream;
    ogg_stream_init(&videoStream, 101);
    ogg_stream_init(&soundStream, 202);
    ogg_page page;
    ogg_packet packet;
    std::string headers;

    // The first header of each stream alone on its page, both first; then the other headers.
    th_comment theoraComment;
    th_comment_init(&theoraComment);
    std::vector<ogg_packet> theoraHeaders;
    std::vector<std::string> theoraHeaderData;
    while (th_encode_flushheader(theora, &theoraComment, &packet) > 0) {
        theoraHeaderData.emplace_back(reinterpret_cast<const char*>(packet.packet),
                                      static_cast<size_t>(packet.bytes));
        theoraHeaders.push_back(packet);
    }
    for (size_t i = 0; i < theoraHeaders.size(); ++i) {
        theoraHeaders[i].packet = reinterpret_cast<unsigned char*>(theoraHeaderData[i].data());
    }
    ogg_packet vorbisHeaders[3];
    vorbis_analysis_headerout(&dsp, &comment, &vorbisHeaders[0], &vorbisHeaders[1], &vorbisHeaders[2]);
    ogg_stream_packetin(&videoStream, &theoraHeaders[0]);
    while (ogg_stream_flush(&videoStream, &page) > 0) {
        headers += detail::pageBytes(page);
    }
    ogg_stream_packetin(&soundStream, &vorbisHeaders[0]);
    while (ogg_stream_flush(&soundStream, &page) > 0) {
        headers += detail::pageBytes(page);
    }
    for (size_t i = 1; i < theoraHeaders.size(); ++i) {
        ogg_stream_packetin(&videoStream, &theoraHeaders[i]);
    }
    while (ogg_stream_flush(&videoStream, &page) > 0) {
        headers += detail::pageBytes(page);
    }
    ogg_stream_packetin(&soundStream, &vorbisHeaders[1]);
    ogg_stream_packetin(&soundStream, &vorbisHeaders[2]);
    while (ogg_stream_flush(&soundStream, &page) > 0) {
        headers += detail::pageBytes(page);
    }

    std::vector<detail::SPage> pages;
    // Pictures: a moving gradient, each frame flushed on a page of its own.
    const int frames = static_cast<int>(movie.seconds * movie.fps);
    const int frameWidth = (movie.width + 15) & ~15, frameHeight = (movie.height + 15) & ~15;
    std::vector<uint8_t> luma(static_cast<size_t>(frameWidth) * frameHeight);
    std::vector<uint8_t> chroma(luma.size() / 4, 128);
    th_ycbcr_buffer planes = {{frameWidth, frameHeight, frameWidth, luma.data()},
                              {frameWidth / 2, frameHeight / 2, frameWidth / 2, chroma.data()},
                              {frameWidth / 2, frameHeight / 2, frameWidth / 2, chroma.data()}};
    for (int frame = 0; frame < frames; ++frame) {
        for (int y = 0; y < frameHeight; ++y) {
            for (int x = 0; x < frameWidth; ++x) {
                luma[static_cast<size_t>(y) * frameWidth + x] =
                    static_cast<uint8_t>(16 + (x + y + frame * 3) % 200);
            }
        }
        if (th_encode_ycbcr_in(theora, planes) != 0) {
            break;
        }
        while (th_encode_packetout(theora, frame == frames - 1, &packet) > 0) {
            ogg_stream_packetin(&videoStream, &packet);
        }
        while (ogg_stream_flush(&videoStream, &page) > 0) {
            pages.push_back({static_cast<double>(frame) / movie.fps, detail::pageBytes(page)});
        }
    }
    // Sound: the sweep on both channels, in pages of about a tenth of a second.
    const auto samples = static_cast<int64_t>(movie.seconds * kOggMovieRate);
    int64_t written = 0;
    auto soundPages = [&](bool flush) {
        while (flush ? ogg_stream_flush(&soundStream, &page) > 0
                     : ogg_stream_pageout(&soundStream, &page) > 0) {
            const double time =
                static_cast<double>(std::max<int64_t>(ogg_page_granulepos(&page), 0)) / kOggMovieRate;
            pages.push_back({time + movie.soundBehind, detail::pageBytes(page)});
        }
    };
    int64_t sinceFlush = 0;
    for (;;) {
        const int count = static_cast<int>(std::min<int64_t>(1024, samples - written));
        if (count > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, count);
            for (int i = 0; i < count; ++i) {
                buffer[0][i] = buffer[1][i] = static_cast<float>(sweepSample(movie, written + i));
            }
            written += count;
        }
        vorbis_analysis_wrote(&dsp, count > 0 ? count : 0);
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&soundStream, &packet);
            }
        }
        sinceFlush += count;
        const bool flush = count <= 0 || sinceFlush >= kOggMovieRate / 10;
        if (flush) {
            sinceFlush = 0;
        }
        soundPages(flush);
        if (count <= 0) {
            break;
        }
    }
    std::stable_sort(pages.begin(), pages.end(),
                     [](const detail::SPage& a, const detail::SPage& b) { return a.time < b.time; });
    std::ofstream out(path, std::ios::binary);
    out << headers;
    for (const auto& p : pages) {
        out << p.bytes;
    }
    th_comment_clear(&theoraComment);
    ogg_stream_clear(&videoStream);
    ogg_stream_clear(&soundStream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&vorbis);
    th_encode_free(theora);
    return !out.good();
}

}  // namespace velmora::testing
