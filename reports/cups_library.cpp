/*
 * Fills a table of function pointers from libcups through dlopen and dlsym. The first cups_library
 * call runs load, which hands each slot to resolve and records the outcome in the static state.
 * Later calls answer from that state alone, until use_cups_library_file clears it.
 */
#include "reports/cups_library.h"

#include <dlfcn.h>

namespace reports {
namespace {

// The run-time name of libcups 2.x, the ABI cups/cups.h declares.
constexpr std::string_view DEFAULT_FILE = "libcups.so.2";

struct LoadState {
  std::string file_name{DEFAULT_FILE};
  bool tried = false;
  bool loaded = false;
  std::string reason;  // why it could not be loaded
  CupsLibrary functions{};
};
LoadState state;

// Resolves `name` into `slot`; false when the library lacks it.
template <typename Function>
bool resolve(void* handle, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(handle, name));
  if (slot == nullptr) state.reason = state.file_name + " has no " + name;
  return slot != nullptr;
}

void load() {
  // Set before the attempt, so a failure is remembered too and later calls return the same reason
  // without another dlopen.
  state.tried = true;
  void* handle = dlopen(state.file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    state.reason = state.file_name + " is not installed";
    return;
  }
  CupsLibrary& f = state.functions;
  // The && chain stops at the first missing name, so the reason names that one; slots filled
  // before it stay set, but loaded is false and cups_library returns nullptr.
  state.loaded = resolve(handle, "cupsGetNamedDest", f.get_named_dest) &&
                 resolve(handle, "cupsFreeDests", f.free_dests) &&
                 resolve(handle, "cupsGetOption", f.get_option) &&
                 resolve(handle, "cupsCopyDestInfo", f.copy_dest_info) &&
                 resolve(handle, "cupsFreeDestInfo", f.free_dest_info) &&
                 resolve(handle, "cupsCreateDestJob", f.create_dest_job) &&
                 resolve(handle, "cupsStartDestDocument", f.start_dest_document) &&
                 resolve(handle, "cupsWriteRequestData", f.write_request_data) &&
                 resolve(handle, "cupsFinishDestDocument", f.finish_dest_document) &&
                 resolve(handle, "cupsCancelDestJob", f.cancel_dest_job) &&
                 resolve(handle, "cupsLastErrorString", f.last_error_string) &&
                 resolve(handle, "cupsSetServer", f.set_server);
  // The handle stays open: libcups is never unloaded.
}

}  // namespace

const CupsLibrary* cups_library(std::string& reason) {
  if (!state.tried) load();
  if (!state.loaded) {
    reason = state.reason;
    return nullptr;
  }
  return &state.functions;
}

bool cups_library_loaded() {
  return state.loaded;
}

void use_cups_library_file(std::string_view file_name) {
  // Pointers handed out earlier point into this same object: their functions are null until the
  // next cups_library call loads again.
  state = LoadState{};
  state.file_name = std::string(file_name);
}

}  // namespace reports
