/*
 * Declares the factory functions that build the objects of this DirectShow filter set, so that
 * registration or graph-building code can create one without seeing its class. They share one
 * signature, which lets them sit in a table of function pointers. The first argument is the outer
 * unknown for COM aggregation, null for an object that stands alone. The second carries the
 * construction result, so a caller should look at that HRESULT as well as at the returned CUnknown
 * pointer.
 */
#pragma once
// Creation functions of the stock filters (private to this library).
#include "platform/dshow/BaseClasses.h"

namespace hx {
CUnknown* createFilterGraph(IUnknown* outer, HRESULT* phr);
CUnknown* createNullRenderer(IUnknown* outer, HRESULT* phr);
CUnknown* createVideoRenderer(IUnknown* outer, HRESULT* phr);
CUnknown* createInfTee(IUnknown* outer, HRESULT* phr);
CUnknown* createAsyncReader(IUnknown* outer, HRESULT* phr);
// FFmpeg family: demuxers in file-source or stream-parser form, decoders, converter.
CUnknown* createLavSource(IUnknown* outer, HRESULT* phr);
CUnknown* createMp4MovSource(IUnknown* outer, HRESULT* phr);
CUnknown* createUrlSource(IUnknown* outer, HRESULT* phr);
CUnknown* createTgaSource(IUnknown* outer, HRESULT* phr);
CUnknown* createStillImageSource(IUnknown* outer, HRESULT* phr);
CUnknown* createWaveParser(IUnknown* outer, HRESULT* phr);
CUnknown* createAviSplitter(IUnknown* outer, HRESULT* phr);
CUnknown* createMultiSplitter(IUnknown* outer, HRESULT* phr);
CUnknown* createMjpegDecoder(IUnknown* outer, HRESULT* phr);
CUnknown* createLavVideoDecoder(IUnknown* outer, HRESULT* phr);
CUnknown* createMlMp4Decoder(IUnknown* outer, HRESULT* phr);
CUnknown* createAudioDecoder(IUnknown* outer, HRESULT* phr);
CUnknown* createColourConverter(IUnknown* outer, HRESULT* phr);
CUnknown* createDSoundRenderer(IUnknown* outer, HRESULT* phr);
CUnknown* createWaveOutRenderer(IUnknown* outer, HRESULT* phr);
CUnknown* createFileWriter(IUnknown* outer, HRESULT* phr);
CUnknown* createWavDest(IUnknown* outer, HRESULT* phr);
CUnknown* createSystemDeviceEnum(IUnknown* outer, HRESULT* phr);
}  // namespace hx
