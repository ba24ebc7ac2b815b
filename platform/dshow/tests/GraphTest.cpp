// The graph manager with our own small filters: connection, clocked pacing,
// state changes with cueing, completion, and the text dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/core/Semaphore.h"
#include "platform/dshow/FilterServer.h"
#include "platform/dshow/SamplePicture.h"
#include "platform/dshow/SampleTrade.h"
#include "platform/dshow/tests/TestFilters.h"
#include "common/testing/WaitFor.h"

using hx::ComPtr;

namespace {

IPin* firstPin(IBaseFilter* f, PIN_DIRECTION dir) {
    IEnumPins* e = nullptr;
    f->EnumPins(&e);
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == dir) break;
        p->Release();
        p = nullptr;
    }
    e->Release();
    return p;  // referenced
}

struct Chain {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaFilter> mediaFilter;
    ComPtr<IBaseFilter> source, transform, renderer;
    CMarkTransform* mark = nullptr;
    CRecordingRenderer* rec = nullptr;

    explicit Chain(int frames = 10, REFERENCE_TIME duration = 400000) {
        EXPECT_EQ(hx::createInstance(CLSID_FilterGraph, graph), S_OK);
        control = graph.as<IMediaControl>();
        events = graph.as<IMediaEventEx>();
        mediaFilter = graph.as<IMediaFilter>();
        newFilter<CTestSource>(source.put(), frames, duration);
        mark = newFilter<CMarkTransform>(transform.put());
        rec = newFilter<CRecordingRenderer>(renderer.put());
        EXPECT_EQ(graph->AddFilter(source.get(), L"Test Source"), S_OK);
        EXPECT_EQ(graph->AddFilter(transform.get(), L"Mark"), S_OK);
        EXPECT_EQ(graph->AddFilter(renderer.get(), L"Recorder"), S_OK);
        ComPtr<IPin> so(firstPin(source.get(), PINDIR_OUTPUT), false),
            ti(firstPin(transform.get(), PINDIR_INPUT), false),
            to(firstPin(transform.get(), PINDIR_OUTPUT), false),
            ri(firstPin(renderer.get(), PINDIR_INPUT), false);
        EXPECT_EQ(graph->ConnectDirect(so.get(), ti.get(), nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(to.get(), ri.get(), nullptr), S_OK);
    }
    ~Chain() {
        if (control) control->Stop();
    }
    LONG waitEvent(LONG want, int ms) {
        LONG code = 0;
        LONG_PTR a, b;
        while (events->GetEvent(&code, &a, &b, ms) == S_OK)
            if (code == want) return code;
        return 0;
    }
};

TEST(Graph, RunsPacedByTheClockAndCompletes) {
    Chain c(10, 400000);  // 10 frames of 40 ms
    int64_t t0 = hx::hiresNowNs();
    ASSERT_TRUE(SUCCEEDED(c.control->Run()));
    LONG code = 0;
    ASSERT_EQ(c.events->WaitForCompletion(10000, &code), S_OK);
    int64_t elapsedMs = (hx::hiresNowNs() - t0) / 1000000;
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(c.rec->renderedCount(), 10u);
    // The last frame starts at 360 ms of stream time: the clock held it till then.
    EXPECT_GE(elapsedMs, 340);
    // Every sample went through the transform, in order.
    auto times = c.rec->rendered();
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], REFERENCE_TIME(i) * 400000);
    for (BYTE b : c.rec->m_firstBytes) EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(c.waitEvent(EC_COMPLETE, 100), EC_COMPLETE);
}

// A tee hands every branch the same sample, read-only: a filter behind it
// that writes in place must work on a copy of its own, whichever of its pins
// was connected first, and the other branch keeps the source's bytes.
TEST(Graph, AWritingFilterBehindATeeLeavesTheOtherBranchItsSamples) {
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(hx::createInstance(CLSID_FilterGraph, graph), S_OK);
    ComPtr<IBaseFilter> source, tee, transform, r1, r2;
    newFilter<CTestSource>(source.put(), 10, 400000);
    ASSERT_EQ(hx::createInstance(CLSID_InfTee, tee), S_OK);
    CMarkTransform* mark = newFilter<CMarkTransform>(transform.put());
    CRecordingRenderer* marked = newFilter<CRecordingRenderer>(r1.put());
    CRecordingRenderer* plain = newFilter<CRecordingRenderer>(r2.put());
    ASSERT_EQ(graph->AddFilter(source.get(), L"Test Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(tee.get(), L"Tee"), S_OK);
    ASSERT_EQ(graph->AddFilter(transform.get(), L"Mark"), S_OK);
    ASSERT_EQ(graph->AddFilter(r1.get(), L"Marked"), S_OK);
    ASSERT_EQ(graph->AddFilter(r2.get(), L"Plain"), S_OK);
    ComPtr<IPin> so(firstPin(source.get(), PINDIR_OUTPUT), false),
        ti(firstPin(tee.get(), PINDIR_INPUT), false),
        mi(firstPin(transform.get(), PINDIR_INPUT), false),
        mo(firstPin(transform.get(), PINDIR_OUTPUT), false),
        ri1(firstPin(r1.get(), PINDIR_INPUT), false), ri2(firstPin(r2.get(), PINDIR_INPUT), false);
    ASSERT_EQ(graph->ConnectDirect(so.get(), ti.get(), nullptr), S_OK);
    {
        ComPtr<IPin> to(firstPin(tee.get(), PINDIR_OUTPUT), false);
        // The mark's input is told of the tee's read-only allocator before
        // its output is connected.
        ASSERT_EQ(graph->ConnectDirect(to.get(), mi.get(), nullptr), S_OK);
    }
    ASSERT_EQ(graph->ConnectDirect(mo.get(), ri1.get(), nullptr), S_OK);
    // The tee offers a new free output for the second branch.
    const auto pins = pinsOf(tee.get());
    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(graph->ConnectDirect(pins[2].get(), ri2.get(), nullptr), S_OK);

    ASSERT_EQ(graph.as<IMediaFilter>()->SetSyncSource(nullptr), S_OK);
    ComPtr<IMediaControl> control = graph.as<IMediaControl>();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    ASSERT_EQ(graph.as<IMediaEventEx>()->WaitForCompletion(hx::testing::kHangLimitMs, &code), S_OK);
    control->Stop();
    EXPECT_EQ(mark->m_count.load(), 10);
    ASSERT_EQ(marked->m_firstBytes.size(), 10u);
    ASSERT_EQ(plain->m_firstBytes.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(marked->m_firstBytes[i], 0xEE) << "frame " << i;
        EXPECT_EQ(plain->m_firstBytes[i], BYTE(i)) << "frame " << i;
    }
}

TEST(Graph, WithoutClockRunsAtOnce) {
    Chain c(50, 10000000);  // 50 s of stream time
    ASSERT_EQ(c.mediaFilter->SetSyncSource(nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(c.control->Run()));
    LONG code = 0;
    ASSERT_EQ(c.events->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(c.rec->renderedCount(), 50u);
}

TEST(Graph, PauseCuesOneSampleAndStatesChange) {
    Chain c(10, 400000);
    OAFilterState st = -1;
    EXPECT_EQ(c.control->GetState(0, &st), S_OK);
    EXPECT_EQ(st, State_Stopped);

    c.control->Pause();
    EXPECT_EQ(c.control->GetState(hx::testing::kHangLimitMs, &st),
              S_OK);  // complete once the first sample is held
    EXPECT_EQ(st, State_Paused);
    hx::sleepMs(100);
    // Paused: one sample arrived at the renderer and waits there; nothing rendered.
    EXPECT_EQ(c.mark->m_count.load(), 1);
    EXPECT_EQ(c.rec->renderedCount(), 0u);
    EXPECT_EQ(c.rec->firstAfterStart(), 0);

    ASSERT_TRUE(SUCCEEDED(c.control->Run()));
    EXPECT_EQ(c.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
    EXPECT_EQ(st, State_Running);
    ASSERT_TRUE(c.rec->waitRendered(3, hx::testing::kHangLimitMs));

    c.control->Pause();
    EXPECT_EQ(c.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
    EXPECT_EQ(st, State_Paused);
    size_t held = c.rec->renderedCount();
    hx::sleepMs(150);
    EXPECT_EQ(c.rec->renderedCount(), held);  // paused means nothing more is rendered

    ASSERT_TRUE(SUCCEEDED(c.control->Run()));
    LONG code = 0;
    ASSERT_EQ(c.events->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(c.rec->renderedCount(), 10u);

    EXPECT_EQ(c.control->Stop(), S_OK);
    EXPECT_EQ(c.control->GetState(0, &st), S_OK);
    EXPECT_EQ(st, State_Stopped);

    // Running again starts the stream from the beginning.
    c.rec->reset();
    ASSERT_EQ(c.mediaFilter->SetSyncSource(nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(c.control->Run()));
    ASSERT_EQ(c.events->WaitForCompletion(5000, &code), S_OK);
    ASSERT_EQ(c.rec->renderedCount(), 10u);
    EXPECT_EQ(c.rec->rendered().front(), 0);
}

TEST(Graph, StopReleasesAPausedStream) {
    Chain c(1000, 400000);
    c.control->Pause();
    OAFilterState st;
    EXPECT_EQ(c.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
    // The streaming thread is held by the renderer; stopping must not hang.
    EXPECT_EQ(c.control->Stop(), S_OK);
    c.control->Run();
    hx::sleepMs(50);
    EXPECT_EQ(c.control->Stop(), S_OK);
}

TEST(Graph, RefusesConnectionsWhileRunningAndDuplicateNames) {
    Chain c(1000, 400000);
    ComPtr<IBaseFilter> extra;
    newFilter<CRecordingRenderer>(extra.put());
    EXPECT_EQ(c.graph->AddFilter(extra.get(), L"Recorder"), VFW_S_DUPLICATE_NAME);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(c.graph->FindFilterByName(L"Recorder 0001", found.put()), S_OK);
    EXPECT_EQ(found.get(), extra.get());
    ASSERT_TRUE(SUCCEEDED(c.control->Run()));
    ComPtr<IPin> to(firstPin(c.transform.get(), PINDIR_OUTPUT), false);
    ComPtr<IPin> xi(firstPin(extra.get(), PINDIR_INPUT), false);
    EXPECT_EQ(c.graph->ConnectDirect(to.get(), xi.get(), nullptr), VFW_E_NOT_STOPPED);
    c.control->Stop();
    EXPECT_EQ(c.graph->RemoveFilter(extra.get()), S_OK);
    EXPECT_EQ(c.graph->RemoveFilter(extra.get()), VFW_E_NOT_FOUND);
}

TEST(Graph, DumpListsFiltersAndConnections) {
    Chain c;
    std::string text = hx::describeGraph(c.graph.get());
    EXPECT_NE(text.find("\"Test Source\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Mark\""), std::string::npos);
    EXPECT_NE(text.find("\"Recorder\""), std::string::npos);
    EXPECT_NE(
        text.find("\"Test Source\".\"Out\" -> \"Mark\".\"Input\" [Video/RGB32 VideoInfo 16x16"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Mark\".\"Output\" -> \"Recorder\".\"In\""), std::string::npos) << text;

    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    ASSERT_NE(tmp, nullptr);
    std::filesystem::create_directories(tmp);
    std::string path = std::string(tmp) + "/graph.txt";
    ASSERT_EQ(hx::saveGraphText(c.graph.get(), path), S_OK);
    std::ifstream f(path);
    std::string saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, text);
    EXPECT_EQ(hx::saveGraphText(c.graph.get(), std::string(tmp) + "/no/such/folder/graph.txt"),
              STG_E_ACCESSDENIED);
}

TEST(Allocator, BoundsAndStates) {
    HRESULT hr = S_OK;
    auto* a = new CMemAllocator("a", nullptr, &hr);
    ComPtr<IMemAllocator> alloc;
    a->NonDelegatingQueryInterface(IID_IMemAllocator, alloc.putVoid());
    ALLOCATOR_PROPERTIES req{2, 100, 3, 0}, got{};
    EXPECT_EQ(alloc->SetProperties(&req, &got), VFW_E_BADALIGN);
    req = {-1, 100, 1, 0};
    EXPECT_EQ(alloc->SetProperties(&req, &got), E_INVALIDARG);
    req = {100000, 0x7FFFFFFF, 1, 0};
    EXPECT_EQ(alloc->SetProperties(&req, &got), E_OUTOFMEMORY);
    IMediaSample* s = nullptr;
    EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    req = {2, 100, 16, 0};
    ASSERT_EQ(alloc->SetProperties(&req, &got), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample *s1 = nullptr, *s2 = nullptr, *s3 = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s1, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(alloc->GetBuffer(&s2, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(alloc->GetBuffer(&s3, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    BYTE* p = nullptr;
    s1->GetPointer(&p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_GE(s1->GetSize(), 100);
    EXPECT_EQ(s1->SetActualDataLength(s1->GetSize() + 1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(alloc->SetProperties(&req, &got), VFW_E_ALREADY_COMMITTED);
    // Decommit with samples out: they stay valid until released.
    EXPECT_EQ(alloc->Decommit(), S_OK);
    EXPECT_EQ(alloc->GetBuffer(&s3, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    s1->Release();
    s2->Release();
}

// A memory allocator's sample trades its buffer for a caller's picture of the
// same length instead of having it copied in; the traded buffer stays the
// sample's when it is handed out again and is freed with the allocator
// (the sanitizers see a leak or a double free). What does not fit is refused
// with nothing changed.
TEST(Allocator, ASampleTradesItsBufferForACallersPictureOfItsLength) {
    HRESULT hr = S_OK;
    constexpr LONG kBytes = 4096;
    auto* a = new CMemAllocator("trade", nullptr, &hr);
    ComPtr<IMemAllocator> alloc;
    a->NonDelegatingQueryInterface(IID_IMemAllocator, alloc.putVoid());
    ALLOCATOR_PROPERTIES req{1, kBytes, 1, 0}, got{};
    ASSERT_EQ(alloc->SetProperties(&req, &got), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    ComPtr<IHxSampleBufferTrade> trade;
    ASSERT_EQ(s->QueryInterface(IID_IHxSampleBufferTrade, trade.putVoid()), S_OK);
    BYTE* own = nullptr;
    s->GetPointer(&own);

    auto* picture = static_cast<BYTE*>(std::aligned_alloc(32, kBytes + 32));
    std::memset(picture, 0x5A, kBytes);
    struct Refused {
        BYTE* buffer;
        LONG length;
        const char* why;
    } const refused[] = {
        {picture, kBytes - 1, "shorter"},
        {picture, kBytes + 32, "longer"},
        {picture + 1, kBytes, "misaligned"},
    };
    for (const Refused& r : refused) {
        BYTE* b = r.buffer;
        EXPECT_EQ(trade->TradeBuffer(&b, r.length), E_INVALIDARG) << r.why;
        EXPECT_EQ(b, r.buffer) << r.why;
        BYTE* now = nullptr;
        s->GetPointer(&now);
        EXPECT_EQ(now, own) << r.why;
    }

    BYTE* b = picture;
    ASSERT_EQ(trade->TradeBuffer(&b, kBytes), S_OK);
    EXPECT_EQ(b, own);  // the caller now holds the sample's former buffer
    BYTE* now = nullptr;
    s->GetPointer(&now);
    EXPECT_EQ(now, picture);
    EXPECT_EQ(s->GetSize(), kBytes);
    std::free(b);
    trade = nullptr;
    s->Release();

    // Handed out again, the sample still holds the picture.
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    s->GetPointer(&now);
    EXPECT_EQ(now, picture);
    EXPECT_EQ(now[0], 0x5A);
    EXPECT_EQ(now[kBytes - 1], 0x5A);
    s->Release();
    alloc->Decommit();

    // With a prefix the sample's data is not its whole block: no trade.
    HRESULT hr2 = S_OK;
    auto* p = new CMemAllocator("prefix", nullptr, &hr2);
    ComPtr<IMemAllocator> prefixed;
    p->NonDelegatingQueryInterface(IID_IMemAllocator, prefixed.putVoid());
    req = {1, kBytes, 1, 16};
    ASSERT_EQ(prefixed->SetProperties(&req, &got), S_OK);
    ASSERT_EQ(prefixed->Commit(), S_OK);
    ASSERT_EQ(prefixed->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(s->QueryInterface(IID_IHxSampleBufferTrade, trade.putVoid()), S_OK);
    auto* other = static_cast<BYTE*>(std::aligned_alloc(32, kBytes));
    b = other;
    EXPECT_EQ(trade->TradeBuffer(&b, kBytes), E_INVALIDARG);
    std::free(other);
    trade = nullptr;
    s->Release();
    prefixed->Decommit();
}

// A memory allocator's sample carries a decoded picture by reference: the
// reference lasts until someone asks for the buffer, who then finds the
// picture copied in without its padding, or until the sample goes back to
// its allocator. A picture the buffer could not take is refused.
TEST(Allocator, ASampleCarriesADecodedPictureUntilItsBufferIsAskedFor) {
    HRESULT hr = S_OK;
    constexpr int kW = 6, kH = 4;
    constexpr LONG kBytes = kW * kH + 2 * (kW / 2) * (kH / 2);
    auto* a = new CMemAllocator("picture", nullptr, &hr);
    ComPtr<IMemAllocator> alloc;
    a->NonDelegatingQueryInterface(IID_IMemAllocator, alloc.putVoid());
    ALLOCATOR_PROPERTIES req{1, kBytes, 1, 0}, got{};
    ASSERT_EQ(alloc->SetProperties(&req, &got), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);

    // Planes as a codec lays them out: rows padded, more rows than shown,
    // the padding never part of the picture. `freed` tells when the last
    // reference went.
    struct Owner {
        std::vector<uint8_t> plane[3];
        std::atomic<bool>* freed;
        ~Owner() { freed->store(true); }
    };
    std::atomic<bool> freed{false};
    auto make = [&](int w, int h, int lumaStride, int chromaStride) {
        auto owner = std::make_shared<Owner>();
        owner->freed = &freed;
        freed = false;
        auto planes = std::make_shared<hx::HeldPlanes>();
        for (int i = 0; i < 3; ++i) {
            const int stride = i ? chromaStride : lumaStride, rows = (i ? h / 2 : h) + 2;
            owner->plane[i].assign(size_t(std::max(stride, 1)) * rows, uint8_t(0xEE));
            for (int r = 0; r < (i ? h / 2 : h); ++r)
                for (int x = 0; x < (i ? w / 2 : w); ++x)
                    owner->plane[i][size_t(r) * stride + x] = uint8_t(i * 64 + r * 8 + x);
            planes->data[i] = owner->plane[i].data();
            planes->stride[i] = stride;
        }
        planes->width = w;
        planes->height = h;
        return hx::HeldPicture(planes.get(), [planes, owner](const hx::HeldPlanes*) {});
    };
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    ComPtr<IHxSamplePicture> carry;
    ASSERT_EQ(s->QueryInterface(IID_IHxSamplePicture, carry.putVoid()), S_OK);
    struct Refused {
        int w, h, lumaStride, chromaStride;
        const char* why;
    } const refused[] = {
        {kW + 2, kH, kW + 2, kW, "too wide for the buffer"},
        {kW, kH + 2, kW, kW, "too high for the buffer"},
        {kW - 1, kH, kW, kW, "odd width"},
        {kW, kH, kW - 2, kW, "luma rows shorter than the picture"},
        {kW, kH, kW, kW / 2 - 1, "chroma rows shorter than the picture"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(carry->AttachPicture(make(r.w, r.h, r.lumaStride, r.chromaStride)), E_INVALIDARG)
            << r.why;
        EXPECT_EQ(carry->AttachedPicture(), nullptr);
        EXPECT_TRUE(freed);
    }

    ASSERT_TRUE(AttachSamplePicture(s, make(kW, kH, 16, 8)));
    EXPECT_FALSE(freed);  // the sample's reference is the last one
    const hx::HeldPicture held = SamplePicture(s);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->stride[0], 16);
    // Asked for, the buffer holds the picture unpadded and the sample holds
    // no reference any more.
    BYTE* bytes = nullptr;
    ASSERT_EQ(s->GetPointer(&bytes), S_OK);
    std::vector<uint8_t> want;
    for (int i = 0; i < 3; ++i)
        for (int r = 0; r < (i ? kH / 2 : kH); ++r)
            for (int x = 0; x < (i ? kW / 2 : kW); ++x) want.push_back(uint8_t(i * 64 + r * 8 + x));
    ASSERT_EQ(want.size(), size_t(kBytes));
    EXPECT_EQ(0, std::memcmp(bytes, want.data(), want.size()));
    EXPECT_EQ(SamplePicture(s), nullptr);
    EXPECT_EQ(held.use_count(), 1);

    // Whoever trades its buffer for the sample's takes the picture in it.
    ASSERT_TRUE(AttachSamplePicture(s, make(kW, kH, 16, 8)));
    BYTE* traded = AllocTradeBlock(size_t(kBytes), 32);
    ASSERT_NE(traded, nullptr);
    ASSERT_TRUE(TradeSampleBuffer(s, &traded, kBytes));
    EXPECT_EQ(0, std::memcmp(traded, want.data(), want.size()));
    EXPECT_EQ(SamplePicture(s), nullptr);
    EXPECT_TRUE(freed);
    std::free(traded);

    // Back in the allocator, the sample lets its picture go at once.
    ASSERT_TRUE(AttachSamplePicture(s, make(kW, kH, kW, kW / 2)));
    carry = nullptr;
    s->Release();
    EXPECT_TRUE(freed);
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(SamplePicture(s), nullptr);
    s->Release();
    alloc->Decommit();
}

TEST(Clock, AdvisesFireInOrderAndTimeNeverGoesBack) {
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(hx::createInstance(CLSID_SystemClock, clock), S_OK);
    REFERENCE_TIME now = 0, later = 0;
    clock->GetTime(&now);
    hx::Event early(false, false), late(false, false), cancelled(false, false);
    DWORD_PTR c1, c2, c3;
    ASSERT_EQ(clock->AdviseTime(now, 30 * MILLISECONDS, &late, &c1), S_OK);
    ASSERT_EQ(clock->AdviseTime(now, 10 * MILLISECONDS, &early, &c2), S_OK);
    ASSERT_EQ(clock->AdviseTime(now, 20 * MILLISECONDS, &cancelled, &c3), S_OK);
    EXPECT_EQ(clock->Unadvise(c3), S_OK);
    EXPECT_EQ(hx::waitAny({&early, &late}, hx::testing::kHangLimitMs), 0);
    EXPECT_TRUE(late.wait(hx::testing::kHangLimitMs));
    EXPECT_FALSE(cancelled.wait(50));
    clock->GetTime(&later);
    EXPECT_GE(later - now, 30 * MILLISECONDS);
    EXPECT_EQ(clock->AdviseTime(-1, 0, &early, &c1), E_INVALIDARG);
    EXPECT_EQ(clock->AdviseTime(0, 0, nullptr, &c1), E_INVALIDARG);
    hx::Semaphore sem(0);
    ASSERT_EQ(clock->AdvisePeriodic(now, 5 * MILLISECONDS, &sem, &c1), S_OK);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sem.acquire(2000));
    clock->Unadvise(c1);
}

TEST(MediaType, CopiesAndSizes) {
    CMediaType a;
    makeTestVideoType(&a, 720, 576);
    CMediaType b(a);
    EXPECT_TRUE(a == b);
    EXPECT_NE(a.pbFormat, b.pbFormat);
    const BITMAPINFOHEADER* h = GetBitmapInfoHeader(&b);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetBitmapSize(h), 720u * 576u * 4u);
    EXPECT_EQ(GetBitmapSubtype(h), MEDIASUBTYPE_RGB32);
    BITMAPINFOHEADER rgb24 = *h;
    rgb24.biBitCount = 24;
    rgb24.biWidth = 3;
    rgb24.biHeight = -2;
    EXPECT_EQ(GetBitmapSize(&rgb24), 12u * 2u);  // rows padded to 4 bytes
    // A format block shorter than its type says is not read.
    b.ReallocFormatBuffer(20);
    EXPECT_EQ(GetBitmapInfoHeader(&b), nullptr);
    EXPECT_EQ(GetAvgTimePerFrame(&b), 0);
    AM_MEDIA_TYPE* c = CreateMediaType(&a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::memcmp(c->pbFormat, a.pbFormat, a.cbFormat), 0);
    DeleteMediaType(c);
}

}  // namespace
