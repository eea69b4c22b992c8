/*
 * Stores and hands out the caller's context by pointer, without a copy.
 */
#include "binding/binding_context.h"

namespace {

const BindingContext kEmptyContext;
const BindingContext* g_context = &kEmptyContext;

}  // namespace

// Keeps g_context non-null, so CurrentBindingContext can dereference it unchecked.
void SetBindingContext(const BindingContext* context) { g_context = context ? context : &kEmptyContext; }

const BindingContext& CurrentBindingContext() { return *g_context; }
