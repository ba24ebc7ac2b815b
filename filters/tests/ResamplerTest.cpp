// The audio resampler: its core's numbers, and the filter's blocks, times,
// settings and end-of-stream handling driven through its pins.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>

#include "filters/AudioCommon/AudioFormat.h"
#include "filters/Resamplex/ResampleCore.h"
#include "filters/Resamplex/ResamplerFilter.h"
#include "filters/tests/FilterTestSupport.h"
#include "filters/tests/PcmTestPins.h"
#include "platform/registry/SettingsStore.h"

using hx::ComPtr;
using hx::audio::CoreFormat;
using hx::audio::CResampleCore;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Interleaved frames with the same value in every channel, starting at phase zero. The amplitude
// must stay within 16 bits, since the cast does not saturate.
std::vector<int16_t> sine(int rate, double freq, double amplitude, size_t frames,
                          int channels = 1) {
    std::vector<int16_t> v(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[i * channels + c] =
                static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * kPi * freq * i / rate)));
    return v;
}

std::vector<int16_t> asSamples(const std::vector<uint8_t>& bytes) {
    // An odd last byte is dropped. The copy avoids reading 16-bit values through a byte pointer.
    std::vector<int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

// Magnitude spectrum of n (a power of two) samples under a Hann window.
std::vector<double> spectrum(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    // The window fades both ends to zero, so a tone that doesn't fit a whole number of cycles
    // spreads into few bins.
    for (size_t i = 0; i < n; ++i) a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * kPi * i / n));
    // Puts the input in bit-reversed order for the in-place transform. j counts with its bits
    // mirrored: for n = 8, i = 1 gives j = 4 and i = 3 gives j = 6. Swapping only when i < j
    // exchanges each pair once; otherwise the second visit would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins transforms of half the length into ones of length len, doubling until the whole array
    // is one transform. u steps through the powers of the root w, and t is kept aside because both
    // halves are overwritten.
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> w(std::cos(-2 * kPi / len), std::sin(-2 * kPi / len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u(1);
            for (size_t k = 0; k < len / 2; ++k, u *= w) {
                auto t = a[i + k + len / 2] * u;
                a[i + k + len / 2] = a[i + k] - t;
                a[i + k] += t;
            }
        }
    }
    // Real input has a mirrored spectrum, so the lower half holds everything. Bin i lies at i *
    // rate / n Hz.
    std::vector<double> m(n / 2);
    for (size_t i = 0; i < n / 2; ++i) m[i] = std::abs(a[i]);
    return m;
}

// Every sample of a resampled sine against the ideal one at the output rate.
double worstError(const std::vector<int16_t>& out, int channels, int rate, double freq,
                  double amplitude, size_t skip) {
    // The ideal sine starts at phase zero in frame 0, so a resampler that delayed its output would
    // fail as surely as one that distorted it. The first skip frames are left out because the tone
    // begins there out of nothing.
    double worst = 0;
    for (size_t i = skip; i < out.size() / channels; ++i)
        for (int c = 0; c < channels; ++c)
            worst = std::max(
                worst,
                std::fabs(out[i * channels + c] - amplitude * std::sin(2 * kPi * freq * i / rate)));
    return worst;
}

// A resampler between a push source and a capture sink, paused.
struct Chain {
    // These three hold the references; the raw pointers below are borrowed from them and give
    // access to members that the interfaces don't have.
    ComPtr<IBaseFilter> src, filter, sink;
    ft::PushSource* source = nullptr;
    ft::CaptureSink* capture = nullptr;
    CResamplerFilter* resampler = nullptr;

    Chain() {
        HRESULT hr = S_OK;
        // The filter reads its registry values while being constructed, so a test that sets them
        // must do so before it declares a Chain.
        resampler = static_cast<CResamplerFilter*>(CResamplerFilter::CreateInstance(nullptr, &hr));
        resampler->NonDelegatingQueryInterface(IID_IBaseFilter, filter.putVoid());
    }
    template <class I>
    ComPtr<I> settings() {
        // Stays empty when the filter lacks the interface. Settings that are refused once
        // connected have to be made before connect().
        ComPtr<I> s;
        filter->QueryInterface(hx::iid_of<I>(), s.putVoid());
        return s;
    }
    HRESULT connect(const CMediaType& inType, LONG bufferBytes) {
        src = ft::PushSource::make(inType, bufferBytes, &source);
        sink = ft::CaptureSink::make(&capture);
        // The input is connected first, with the exact type; the output then negotiates its own
        // type with the sink, as none is given. The first failure is returned.
        HRESULT hr = source->pin()->Connect(ft::pinOf(filter.get(), PINDIR_INPUT).get(), &inType);
        if (FAILED(hr)) return hr;
        return ft::pinOf(filter.get(), PINDIR_OUTPUT)->Connect(capture->pin(), nullptr);
    }
    // Downstream goes first, so that each filter is ready to receive before the one feeding it
    // starts.
    void pause() { ft::pauseAll({sink.get(), filter.get(), src.get()}); }
    ~Chain() {
        // src is empty when connect() was never called, and then there is nothing to stop.
        if (src) ft::stopAll({src.get(), filter.get(), sink.get()});
        // Naming the middle filter is enough: both of its pins are visited and each peer is
        // disconnected as well.
        ft::disconnectAll({filter.get()});
    }
    // Pushes `bytes` in pieces of the given lengths (cycled), stamped from t0
    // by their duration.
    void pushPieces(const uint8_t* data, size_t bytes, const std::vector<size_t>& pieces,
                    int frameBytes, int rate, REFERENCE_TIME t0) {
        // No piece may be longer than the source's buffer, since push() would cut it while this
        // loop moves on by the full length.
        size_t at = 0, k = 0;
        while (at < bytes) {
            size_t n = std::min(pieces[k++ % pieces.size()], bytes - at);
            // Each stamp is computed from the total position, so rounding can't add up over many
            // pieces. With 4-byte frames at 44100 Hz, byte 1764 is frame 441, which gives t0 +
            // 100000, or 10 ms.
            REFERENCE_TIME s = t0 + static_cast<REFERENCE_TIME>(at / frameBytes) * UNITS / rate;
            REFERENCE_TIME e =
                t0 + static_cast<REFERENCE_TIME>((at + n) / frameBytes) * UNITS / rate;
            // On failure this returns from the helper only, not from the test that called it.
            ASSERT_EQ(source->push(data + at, n, &s, &e), S_OK);
            at += n;
        }
    }
};

}  // namespace

class Resampler : public ::testing::Test {
protected:
    // Each test starts from the built-in defaults, whatever an earlier test or registration left
    // in the store.
    void SetUp() override { hx::SettingsStore::instance().deleteKey(kResamplexKey); }
};

TEST(ResampleCore, SineUpsampledAcrossUnevenBlocksIsContinuousAndPure) {
    CResampleCore core;
    CoreFormat f{1, 16, false, 1, 16, 48000.0 / 44100.0, false};
    ASSERT_EQ(core.setup(f, 48000), S_OK);
    const double amplitude = 16000;
    auto in = sine(44100, 1000, amplitude, 44100);
    std::vector<int16_t> out;
    // Lengths in frames, down to a single one, so block borders fall at many different phases of
    // the conversion and any state lost between runs shows as a step.
    const size_t pieces[] = {441, 1, 37, 1024, 7, 2000, 3};
    for (size_t at = 0, k = 0; at < in.size(); ++k) {
        size_t n = std::min(pieces[k % std::size(pieces)], in.size() - at);
        size_t frames = 0;
        // run() reports how many frames the block yields, and convertOut() then writes them; the
        // count has to be read first to size the buffer.
        ASSERT_EQ(core.run(reinterpret_cast<const uint8_t*>(in.data() + at), n * 2, &frames), S_OK);
        std::vector<int16_t> block(frames);
        ASSERT_EQ(core.convertOut(reinterpret_cast<uint8_t*>(block.data()), frames), S_OK);
        out.insert(out.end(), block.begin(), block.end());
        at += n;
    }
    // Every output position below the last input's reach is made exactly once.
    EXPECT_NEAR(static_cast<double>(out.size()), 48000.0, 6.0);
    EXPECT_LT(worstError(out, 1, 48000, 1000, amplitude, 8), 3.0);  // LSB
}

TEST(ResampleCore, DownsamplingStretchesTheFilter) {
    // 384 kHz to 6 kHz keeps a 300 Hz tone and removes a 5.8 kHz one (above
    // the new Nyquist frequency) instead of folding it to 200 Hz.
    CResampleCore core;
    // The ratio is 1/64, so one second of 384000 input frames becomes about 6000.
    CoreFormat f{1, 16, false, 1, 16, 6000.0 / 384000.0, false};
    ASSERT_EQ(core.setup(f, 384000), S_OK);
    auto keep = sine(384000, 300, 8000, 384000);
    auto drop = sine(384000, 5800, 8000, 384000);
    // Two tones of 8000 add up to at most 16000, so the sum can't overflow 16 bits.
    for (size_t i = 0; i < keep.size(); ++i) keep[i] = static_cast<int16_t>(keep[i] + drop[i]);
    size_t frames = 0;
    ASSERT_EQ(core.run(reinterpret_cast<const uint8_t*>(keep.data()), keep.size() * 2, &frames),
              S_OK);
    std::vector<int16_t> out(frames);
    ASSERT_EQ(core.convertOut(reinterpret_cast<uint8_t*>(out.data()), frames), S_OK);
    // Only the 300 Hz tone is compared, so whatever remains of the other one, at any frequency,
    // counts as error.
    EXPECT_LT(worstError(out, 1, 6000, 300, 8000, 64), 2.0);  // LSB: the 5.8 kHz tone is gone
}

TEST(ResampleCore, WidthAndChannelConversions) {
    struct Case {
        const char* name;
        CoreFormat f;
        std::vector<uint8_t> in;
        std::vector<uint8_t> expected;
    };
    // Turns readable values into raw bytes in the machine's order; the byte lists written out by
    // hand below are little-endian.
    auto f32 = [](std::initializer_list<float> v) {
        std::vector<uint8_t> b(v.size() * 4);
        std::memcpy(b.data(), std::data(v), b.size());
        return b;
    };
    auto i16 = [](std::initializer_list<int16_t> v) {
        std::vector<uint8_t> b(v.size() * 2);
        std::memcpy(b.data(), std::data(v), b.size());
        return b;
    };
    // All cases keep the rate, so only width and channel handling can change the data. 8-bit
    // samples are unsigned around 128: 129 becomes (129 - 128) * 256 = 256, and -32768 goes back
    // to -128 + 128 = 0. In the 24-bit case, the bytes 80 FF FF FF are -128, half of a 24-bit step
    // below zero, and round to -1, which is FF FF FF.
    const Case cases[] = {
        {"float saturates to 16 bits",
         {1, 32, true, 1, 16, 1.0, true},
         f32({1.0f, -1.0f, 0.5f}),
         i16({32767, -32768, 16384})},
        {"8-bit silence stays 128", {1, 8, false, 1, 8, 1.0, true}, {128, 0, 255}, {128, 0, 255}},
        {"8-bit silence becomes 0 in 16 bits",
         {1, 8, false, 1, 16, 1.0, true},
         {128, 129},
         i16({0, 256})},
        {"16-bit silence becomes 128 in 8 bits",
         {1, 16, false, 1, 8, 1.0, true},
         i16({0, 256, -32768}),
         {128, 129, 0}},
        {"16 to 24 bits multiplies by 256",
         {1, 16, false, 1, 24, 1.0, true},
         i16({1, -1}),
         {0, 1, 0, 0, 0xFF, 0xFF}},
        {"24-bit -0.5 rounds away from zero",
         {1, 32, false, 1, 24, 1.0, true},
         {0x80, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF}},
        {"mono to stereo doubles the channel",
         {1, 16, false, 2, 16, 1.0, true},
         i16({5, -7}),
         i16({5, 5, -7, -7})},
        {"6 channels to stereo keeps the first two",
         {6, 16, false, 2, 16, 1.0, true},
         i16({1, 2, 3, 4, 5, 6}),
         i16({1, 2})},
        {"2 to 6 channels repeats L R",
         {2, 16, false, 6, 16, 1.0, true},
         i16({1, 2}),
         i16({1, 2, 1, 2, 1, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResampleCore core;
        ASSERT_EQ(core.setup(c.f, 64), S_OK);
        size_t frames = 0;
        ASSERT_EQ(core.run(c.in.data(), c.in.size(), &frames), S_OK);
        // The size follows the output format: one mono frame turned into 16-bit stereo needs 4
        // bytes.
        std::vector<uint8_t> out(frames * core.outFrameBytes());
        ASSERT_EQ(core.convertOut(out.data(), frames), S_OK);
        // Comparing whole vectors also checks the length, so an extra or missing frame fails too.
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(Resampler, SineAt44100ComesOutAt48000InStampedBlocksWithOnePeak) {
    Chain chain;
    // The buffer matches the longest piece pushed below.
    ASSERT_EQ(chain.connect(ft::pcmType(2, 44100, 16), 8192), S_OK);
    chain.pause();
    const double amplitude = 12000;
    auto in = sine(44100, 1000, amplitude, 44100, 2);
    const REFERENCE_TIME t0 = 5000000;
    // The pieces are whole 4-byte frames but unrelated to the 10 ms output block, so the blocks
    // seen below must come from the filter's own buffering.
    chain.pushPieces(reinterpret_cast<const uint8_t*>(in.data()), in.size() * 2,
                     {1764, 4000, 8192, 12, 700}, 4, 44100, t0);

    auto got = chain.capture->samples();
    // One second makes at most about 100 blocks, and a remainder may still be pending because no
    // end of stream is sent. 95 blocks are 45600 frames, enough for the 36864 that the spectrum
    // reads.
    ASSERT_GE(got.size(), 95u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // 10 ms at 48000 Hz are 480 frames of 4 bytes.
        ASSERT_EQ(got[i].bytes.size(), 1920u);
        EXPECT_EQ(got[i].start, t0 + static_cast<REFERENCE_TIME>(i) * 100000);
        EXPECT_EQ(got[i].stop, got[i].start + 100000);
    }
    // The first blocks after the start carry the discontinuity and the type; later ones do not.
    EXPECT_TRUE(got[0].discontinuity);
    EXPECT_TRUE(got[0].typeAttached);
    for (size_t i = 10; i < got.size(); ++i)
        EXPECT_FALSE(got[i].discontinuity || got[i].typeAttached) << i;
    auto out = asSamples(chain.capture->allBytes());
    // No step or gap anywhere, block joins included.
    EXPECT_LT(worstError(out, 2, 48000, 1000, amplitude, 8), 3.0);  // LSB
    std::vector<double> left(32768);
    // Takes the left channel from frame 4096 on, away from the start. The length has to be a power
    // of two for spectrum().
    for (size_t i = 0; i < left.size(); ++i) left[i] = out[2 * (i + 4096)];
    auto mag = spectrum(left);
    size_t peak = std::max_element(mag.begin(), mag.end()) - mag.begin();
    // One bin is 48000 / 32768, about 1.46 Hz. 1000 Hz falls between bins 682 and 683, so the peak
    // can only be right to within one bin.
    EXPECT_NEAR(peak * 48000.0 / left.size(), 1000.0, 48000.0 / left.size());
    for (size_t i = 0; i < mag.size(); ++i)
        if (i + 50 < peak || i > peak + 50) {
            ASSERT_LT(mag[i], mag[peak] * 1e-4)
                << "bin " << i << " at " << i * 48000.0 / left.size() << " Hz";
        }
}

TEST_F(Resampler, SameRatePassesThroughBitExactIncludingTheTail) {
    Chain chain;
    ASSERT_EQ(chain.connect(ft::pcmType(2, 48000, 16), 6000), S_OK);
    chain.pause();
    std::vector<uint8_t> in(48000 * 4 + 1000);  // ends in a partial block
    // The fixed seed makes failures repeatable, and random bytes reveal a changed low bit that a
    // smooth signal could hide.
    std::mt19937 rng(7);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    chain.pushPieces(in.data(), in.size(), {6000, 4, 3332}, 4, 48000, 0);
    // 193000 bytes are 100 blocks of 1920 and 1000 left over, which wait for more input or the end
    // of the stream.
    EXPECT_EQ(chain.resampler->PendingBytes(), 1000u);
    ASSERT_EQ(chain.source->endOfStream(), S_OK);
    EXPECT_EQ(chain.capture->allBytes(), in);
    auto got = chain.capture->samples();
    EXPECT_EQ(got.back().bytes.size(), 1000u);
    // The last stamp covers the real length, not a full block: 250 frames at 48000 Hz are 52083
    // units after truncation.
    EXPECT_EQ(got.back().stop - got.back().start, 1000 / 4 * UNITS / 48000);
    EXPECT_EQ(chain.capture->endOfStreams(), 1);
}

TEST_F(Resampler, BlockSizesAreWholeFramesOfTheSampleSize) {
    struct Case {
        int rate, channels, bits, ms;
        uint64_t block;
        LONG buffer;  // -1: not checked
    };
    // The block is truncated to whole frames and the buffer is one and a half blocks: 11025 Hz for
    // 5 ms gives 55.125, so 55 bytes and a buffer of 82. At 22050 Hz, 110.25 frames become 110,
    // and 110 * 12 is 1320.
    const Case cases[] = {
        {48000, 2, 16, 10, 1920, 2880},
        {48000, 2, 16, 40, 7680, 11520},
        {11025, 1, 8, 5, 55, 82},
        {22050, 6, 16, 5, 1320, -1},  // 1323 bytes would split a frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Chain chain;
        WAVEFORMATEX w{WAVE_FORMAT_PCM,
                       static_cast<WORD>(c.channels),
                       static_cast<DWORD>(c.rate),
                       0,
                       static_cast<WORD>(c.channels * c.bits / 8),
                       static_cast<WORD>(c.bits),
                       0};
        // The output format equals the input format, so the block size depends on the case's
        // numbers alone. Both settings have to come before connect(), which locks them.
        ASSERT_EQ(chain.settings<IAudioResamp>()->SetOutputFormat(&w), S_OK);
        ASSERT_EQ(chain.settings<IAudioSampleSize>()->SetSampleSizeMs(c.ms), S_OK);
        ASSERT_EQ(chain.connect(ft::pcmType(c.channels, c.rate, c.bits), 4096), S_OK);
        if (c.buffer >= 0) {
            ALLOCATOR_PROPERTIES p{};
            chain.resampler->OutputPin()->Allocator()->GetProperties(&p);
            EXPECT_EQ(p.cbBuffer, c.buffer);
        }
        chain.pause();
        EXPECT_EQ(chain.resampler->BlockBytes(), c.block);
        std::vector<uint8_t> in(4096, 128);
        chain.pushPieces(in.data(), in.size(), {4096}, c.channels * c.bits / 8, c.rate, 0);
        for (auto& s : chain.capture->samples()) {
            EXPECT_EQ(s.bytes.size(), c.block);
            // Stamps advance by the nominal time even where the block is slightly shorter: 55
            // frames at 11025 Hz last 4.989 ms but are stamped as 5 ms.
            EXPECT_EQ(s.stop - s.start, c.ms * MILLISECONDS);
        }
    }
}

TEST_F(Resampler, HugeFormatsSizeBuffersWithoutWrapping) {
    // 384 kHz, 64 channels, 32 bits, 250 ms: the block alone passes 2^32 in
    // the intermediate product.
    Chain chain;
    WAVEFORMATEX w{WAVE_FORMAT_PCM, 64, 384000, 0, 256, 32, 0};
    ASSERT_EQ(chain.settings<IAudioResamp>()->SetOutputFormat(&w), S_OK);
    ASSERT_EQ(chain.settings<IAudioSampleSize>()->SetSampleSizeMs(250), S_OK);
    ASSERT_EQ(chain.connect(hx::audio::makePcmType(64, 384000, 32), 4096), S_OK);
    ALLOCATOR_PROPERTIES p{};
    chain.resampler->OutputPin()->Allocator()->GetProperties(&p);
    // 96000 frames of 256 bytes are 24576000, and half as much again is 36864000, which fits a
    // LONG. Multiplying before dividing by 1000 passes through 24576000000, so the sum needs 64
    // bits; the LL suffix provides them here.
    EXPECT_EQ(p.cbBuffer, 384000LL * 250 / 1000 * 256 * 3 / 2);
}

TEST_F(Resampler, SettingsAreClampedAndRefusedOnceConnected) {
    Chain chain;
    auto size = chain.settings<IAudioSampleSize>();
    auto channels = chain.settings<INumberAudioChannel>();
    int v = 0;
    EXPECT_EQ(size->GetSampleSizeMs(&v), S_OK);
    EXPECT_EQ(v, 10);
    // Values outside 5 to 250 ms are moved to the nearest limit instead of being refused.
    size->SetSampleSizeMs(1);
    size->GetSampleSizeMs(&v);
    EXPECT_EQ(v, 5);
    size->SetSampleSizeMs(1000);
    size->GetSampleSizeMs(&v);
    EXPECT_EQ(v, 250);
    EXPECT_EQ(size->GetSampleSizeMs(nullptr), E_POINTER);

    // Formats given through IAudioResamp are checked and stored as 18-byte PCM.
    auto resamp = chain.settings<IAudioResamp>();
    WAVEFORMATEX bad{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 0, 8, 32, 0};
    WAVEFORMATEX* stored = nullptr;
    EXPECT_EQ(resamp->SetInputFormat(&bad), E_INVALIDARG);
    EXPECT_EQ(resamp->GetInputFormat(&stored), S_OK);
    // A refused format leaves nothing behind; null means that no format is set.
    EXPECT_EQ(stored, nullptr);
    WAVEFORMATEX good{WAVE_FORMAT_PCM, 6, 44100, 0, 12, 16, 22};
    EXPECT_EQ(resamp->SetInputFormat(&good), S_OK);
    ASSERT_EQ(resamp->GetInputFormat(&stored), S_OK);
    ASSERT_NE(stored, nullptr);
    const WAVEFORMATEX copy = *stored;  // packed: read by value
    EXPECT_EQ(copy.nBlockAlign, 12);
    // The 22 passed in cbSize announces extra bytes that are not kept, so it has to be stored as
    // 0.
    EXPECT_EQ(copy.cbSize, 0);
    EXPECT_EQ(resamp->SetInputFormat(nullptr), S_OK);

    ASSERT_EQ(chain.connect(ft::pcmType(6, 44100, 16), 4096), S_OK);
    EXPECT_EQ(size->SetSampleSizeMs(20), VFW_E_ALREADY_CONNECTED);
    size->GetSampleSizeMs(&v);
    // The refused call must leave the value as it was, still the 250 from the clamping above.
    EXPECT_EQ(v, 250);
    // Default configuration: a 6-channel input gives stereo.
    auto out = hx::audio::readAudioFormat(&chain.resampler->OutputPin()->CurrentMediaType());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->channels, 2);
    EXPECT_EQ(out->rate, 48000);
    EXPECT_EQ(channels->SetNumberOfChannels(4), VFW_E_ALREADY_CONNECTED);
    chain.pause();
    // Zero is answered with S_FALSE even while connected, where 4 was refused with an error, and
    // the count still reads 2 afterwards.
    EXPECT_EQ(channels->SetNumberOfChannels(0), S_FALSE);
    channels->GetNumberOfChannels(&v);
    EXPECT_EQ(v, 2);
}

TEST_F(Resampler, RegistrySampleSizeAndDirectModeAreReadAtConstruction) {
    auto& store = hx::SettingsStore::instance();
    store.setDword(kResamplexKey, kResamplexSampleSize, 1000);
    store.setDword(kResamplexKey, kResamplexDirectMode, 1);
    Chain chain;
    int v = 0;
    chain.settings<IAudioSampleSize>()->GetSampleSizeMs(&v);
    // The registry value goes through the same limits as the setter, so 1000 is read as 250.
    EXPECT_EQ(v, 250);
    EXPECT_TRUE(chain.resampler->DirectMode());
    store.setString(kResamplexKey, kResamplexSampleSize, "40");  // not a DWORD: ignored
    // A second instance is needed because the first has already read its settings. Falling back to
    // 10 shows that the text "40" was not converted.
    Chain other;
    other.settings<IAudioSampleSize>()->GetSampleSizeMs(&v);
    EXPECT_EQ(v, 10);
}

TEST_F(Resampler, EnumeratesWidthsWithTheInputRateFirst) {
    Chain chain;
    ASSERT_EQ(chain.settings<IAudioResamp>()->SetOutputFormat(nullptr), S_OK);
    ASSERT_EQ(chain.settings<INumberAudioChannel>()->SetNumberOfChannels(0), S_FALSE);
    ft::PushSource* s = nullptr;
    // Connected by hand instead of through connect(), so the output pin stays free while its types
    // are listed. The Chain's destructor breaks this connection too.
    auto src = ft::PushSource::make(ft::pcmType(2, 22050, 24), 4096, &s);
    auto in = ft::pcmType(2, 22050, 24);
    ASSERT_EQ(s->pin()->Connect(ft::pinOf(chain.filter.get(), PINDIR_INPUT).get(), &in), S_OK);
    const int widths[] = {16, 24, 8, 32};
    // Each width covers 13 positions, and position 0 of each group carries the input rate.
    // Position 52 is the last one: 52 / 13 = 4 wraps around to 16 bits, again with the input rate.
    for (int pos = 0; pos <= 52; ++pos) {
        CMediaType mt;
        ASSERT_EQ(chain.resampler->GetMediaType(pos, &mt), S_OK);
        auto f = hx::audio::readAudioFormat(&mt);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->bits, widths[(pos / 13) % 4]);
        if (pos % 13 == 0) {
            EXPECT_EQ(f->rate, 22050);
        }
    }
    CMediaType mt;
    EXPECT_EQ(chain.resampler->GetMediaType(53, &mt), VFW_S_NO_MORE_ITEMS);
}

TEST_F(Resampler, NewSegmentDropsThePartialBlockAndShortSamplesMakeNothing) {
    Chain chain;
    ASSERT_EQ(chain.connect(ft::pcmType(2, 48000, 16), 4096), S_OK);
    chain.pause();
    std::vector<uint8_t> in(3000, 1);
    REFERENCE_TIME s = 0, e = 100000;
    ASSERT_EQ(chain.source->push(in.data(), 3, &s, &e), S_OK);  // less than a frame
    // The 3 bytes are dropped, not kept to be joined with the next sample, so the count below
    // starts from zero.
    EXPECT_EQ(chain.resampler->PendingBytes(), 0u);
    ASSERT_EQ(chain.source->push(in.data(), in.size(), &s, &e), S_OK);
    // 3000 bytes give one block of 1920 and leave 1080 pending.
    EXPECT_EQ(chain.resampler->PendingBytes(), 3000u - 1920u);
    ASSERT_EQ(chain.source->newSegment(), S_OK);
    EXPECT_EQ(chain.resampler->PendingBytes(), 0u);
    // The next sample starts a new run of stamps from its own time.
    s = 7000000;
    ASSERT_EQ(chain.source->push(in.data(), in.size(), &s, &e), S_OK);
    auto got = chain.capture->samples();
    // One block from each 3000-byte push. Had the 1080 bytes survived the new segment, the second
    // push would have made two.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].start, 7000000);
    EXPECT_TRUE(got[1].discontinuity);
}

TEST_F(Resampler, EndOfStreamDeliversEveryPendingByteAcrossBuffers) {
    // A refused delivery leaves several blocks pending; the end of the stream
    // needs more than one buffer for them and loses none.
    Chain chain;
    ASSERT_EQ(chain.connect(ft::pcmType(2, 48000, 16), 19200), S_OK);
    chain.pause();
    std::vector<uint8_t> in(19200);
    // The pattern repeats every 256 bytes and a block is 7.5 repeats, so a lost block or two
    // neighbours swapped can't go unnoticed.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
    // The sink records the sample and then answers S_FALSE, which makes the filter stop delivering
    // after the first of ten blocks.
    chain.capture->m_answer = S_FALSE;
    REFERENCE_TIME s = 0, e = 1000000;
    chain.source->push(in.data(), in.size(), &s, &e);
    chain.capture->m_answer = S_OK;
    // The refused block counts as delivered and is not sent again, which is why allBytes() below
    // still equals the input.
    EXPECT_EQ(chain.resampler->PendingBytes(), 19200u - 1920u);
    ASSERT_EQ(chain.source->endOfStream(), S_OK);
    EXPECT_EQ(chain.capture->allBytes(), in);
    EXPECT_EQ(chain.resampler->PendingBytes(), 0u);
    auto got = chain.capture->samples();
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].start, got[i - 1].stop);
    // 19200 bytes are 4800 frames, exactly 100 ms, so the stamps must end there without a gap
    // between blocks.
    EXPECT_EQ(got.back().stop, 1000000);
}

TEST_F(Resampler, NewSegmentsDuringStreamingNeverUnbalanceThePendingCount) {
    Chain chain;
    ASSERT_EQ(chain.connect(ft::pcmType(2, 44100, 16), 4096), S_OK);
    chain.pause();
    std::atomic<bool> done{false};
    // Calls the input pin directly, so new segments arrive on another thread at arbitrary points
    // inside the pushes of the main one.
    std::thread segments([&] {
        while (!done) {
            ft::pinOf(chain.filter.get(), PINDIR_INPUT)->NewSegment(0, MAX_TIME, 1.0);
            std::this_thread::yield();
        }
    });
    auto in = sine(44100, 440, 8000, 1000, 2);
    REFERENCE_TIME s = 0, e = 0;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(chain.source->push(in.data(), in.size() * 2, &s, &e), S_OK);
        // The count is unsigned: if a reset slipped in between an addition and its subtraction, it
        // would wrap to a huge number and exceed this bound.
        ASSERT_LT(chain.resampler->PendingBytes(), 1u << 20);
    }
    done = true;
    // The thread uses chain and done by reference, so it has to end before they go out of scope.
    segments.join();
    // However the threads interleave, only whole blocks may leave the filter.
    for (auto& r : chain.capture->samples()) EXPECT_EQ(r.bytes.size(), 1920u);
}

TEST_F(Resampler, ASeekLeavesNothingOfTheOldPlaceInTheNewSegment) {
    // A tenth of a second from the middle of a sine, then a seek back to its
    // start: after the new segment the filter makes what a filter that never
    // saw the old place makes. The old place's last samples in its history
    // would ring over the jump into the new segment's first samples (a click;
    // a source sought while running played it at every seek).
    const auto tone = sine(44100, 440, 12000, 44100, 2);
    const size_t tenth = 4410 * 2 * 2;  // bytes
    // 440 Hz makes exactly 44 cycles in 0.1 s, so without the 10 extra frames the old place would
    // look just like the start, and leftovers from it could not be told apart.
    const size_t later = tenth + 10 * 4;  // 0.1 s and 10 frames in
    const auto* bytes = reinterpret_cast<const uint8_t*>(tone.data());

    Chain seeking;
    ASSERT_EQ(seeking.connect(ft::pcmType(2, 44100, 16), 8192), S_OK);
    seeking.pause();
    seeking.pushPieces(bytes + later, tenth, {4096}, 4, 44100, 2000000);
    ASSERT_EQ(seeking.source->newSegment(), S_OK);
    // Taken after the new segment, so anything delivered up to then counts as the old place and is
    // cut off below.
    const size_t before = seeking.capture->allBytes().size();
    seeking.pushPieces(bytes, tenth, {4096}, 4, 44100, 0);
    const auto all = seeking.capture->allBytes();
    const std::vector<uint8_t> afterSeek(all.begin() + static_cast<long>(before), all.end());

    // The reference: a second filter that gets the same bytes with the same stamps and pieces, but
    // no earlier data.
    Chain fresh;
    ASSERT_EQ(fresh.connect(ft::pcmType(2, 44100, 16), 8192), S_OK);
    fresh.pause();
    fresh.pushPieces(bytes, tenth, {4096}, 4, 44100, 0);
    const auto expected = fresh.capture->allBytes();
    // Two empty outputs would compare equal, so the reference must have produced something.
    ASSERT_FALSE(expected.empty());
    const auto got = asSamples(afterSeek), want = asSamples(expected);
    ASSERT_EQ(got.size(), want.size());
    // Exact equality is possible because both filters do the same arithmetic on the same input;
    // any tolerance could hide a faint remainder.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "sample " << i;
}
