// Content comparisons of two clips beside CComponent::SameContent, for
// stores that know part of a clip changed and compare the rest.
#pragma once

#include "common/model/Component.h"

// SameContent(a, b) leaving out the times and the working fields: whether a
// holds a copy of b once it takes b's times and working fields.
bool SameContentBesidesTimes(const CComponent& a, const CComponent& b);
