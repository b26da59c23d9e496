// The double's COM objects and the program's handlers it holds.
//
// Object<Stub> implements IUnknown for one of the generated stub classes:
// QueryInterface answers IUnknown and the interfaces of the stub's own
// chain only (each object derives from the newest interface of its kind in
// the SDK's header, so a runtime of that SDK's version is what answers;
// the variant "refuse_interfaces" makes an older runtime of it),
// and AddRef/Release count what the program owns. The double never frees
// its objects (a test process is short), so a program that releases too
// often is reported instead of crashing: every object counts the
// references handed to the program (out parameters) plus the program's
// AddRefs minus its Releases, and going below zero is a violation.
//
// Held<T> is a reference the double keeps on one of the program's objects
// (an event handler, a completion handler, the environment options), taken
// on add_/the async call and dropped on remove_/completion/Close, counted
// so a test can see every handler released.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "engine.h"
#include "webview2_stubs.h"

namespace wrenfold::webview2_double {

// Bookkeeping shared by every object (UI thread, except the counters).
struct Tracked {
  explicit Tracked(const char* kind_name);
  virtual ~Tracked() = default;
  const char* kind;
  std::uint64_t id;
  std::atomic<long> owned{0};  // references the program holds
  std::atomic<long> over_released{0};  // Releases past the last reference
};
// Whether the variant "refuse_interfaces" (a list of names) names it or an
// interface it derives from (an older runtime has none of the later ones).
bool refused_by_variant(const std::string& wanted);
// Every object made, for the report.
void each_tracked(const std::function<void(const Tracked&)>& visit);

template <class Stub>
class Object : public Stub, public Tracked {
 public:
  explicit Object(const char* kind_name) : Tracked(kind_name) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // An older runtime (the variant "refuse_interfaces") lacks some.
    if (IsEqualIID(riid, IID_IUnknown) || (Stub::in_chain(riid) && !refused_by_variant(interface_name(riid)))) {
      *out = static_cast<Stub*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    Engine::get().record().add("interface_refused", {{"object", kind}, {"interface", interface_name(riid)}});
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++owned + 1); }
  ULONG STDMETHODCALLTYPE Release() override {
    long left = --owned;
    if (left < 0) {
      owned = 0;
      ++over_released;
      Engine::get().record().violation("released more often than referenced", {{"object", kind}, {"id", id}});
      return 1;
    }
    return static_cast<ULONG>(left + 1);
  }

  // For an out parameter: the program now owns one reference.
  template <class Interface>
  Interface* hand_out() {
    ++owned;
    return static_cast<Interface*>(static_cast<Stub*>(this));
  }
};

// Counts of the program's objects held now, by kind.
void note_held(const char* kind, int change);
nlohmann::json held_handlers();

template <class T>
class Held {
 public:
  Held() = default;
  Held(T* pointer, const char* kind) : pointer_(pointer), kind_(kind) {
    if (pointer_) {
      pointer_->AddRef();
      note_held(kind_, 1);
    }
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)), kind_(other.kind_) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
      kind_ = other.kind_;
    }
    return *this;
  }
  ~Held() { reset(); }
  void reset() {
    if (auto* old = std::exchange(pointer_, nullptr)) {
      note_held(kind_, -1);
      old->Release();
    }
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
  const char* kind_ = "";
};

// A CoTaskMemAlloc'ed copy of `text` (the caller frees it).
LPWSTR co_string(const std::wstring& text);
std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);
std::string narrow(LPCWSTR text);

}  // namespace wrenfold::webview2_double
