/*
 * Declares four final filter classes that add nothing to the shared tone source base but a
 * constructor choosing their build and a static CreateInstance, whose signature fits the class
 * table and which hands the new filter back as a CUnknown.
 */
#pragma once
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "filters/ToneSource/ToneSource.h"

class CToneSource final : public CToneSourceBase {
public:
    CToneSource(IUnknown* outer, HRESULT* phr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
};
class CToneSource4Ch final : public CToneSourceBase {
public:
    CToneSource4Ch(IUnknown* outer, HRESULT* phr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
};
class CToneSource8Ch final : public CToneSourceBase {
public:
    CToneSource8Ch(IUnknown* outer, HRESULT* phr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
};
class CToneSource16Ch final : public CToneSourceBase {
public:
    CToneSource16Ch(IUnknown* outer, HRESULT* phr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
};
