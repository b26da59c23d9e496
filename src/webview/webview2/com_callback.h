// WebView2 reports results and events through small COM handler objects
// with one Invoke method. Callback<Handler, Args...> is such an object
// around a std::function; Make returns it with one reference, which the
// caller hands over (the web view keeps its own).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace wrenfold::webview::webview2 {

template <class Handler, class... Args>
class Callback final : public Handler {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // `iid` is the handler interface's IID_ constant.
  static Handler* make(const IID& iid, Function function) { return new Callback(iid, std::move(function)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Handler*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_ ? function_(args...) : S_OK; }

 private:
  Callback(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}
  ~Callback() = default;

  const IID iid_;
  std::atomic<ULONG> references_{1};
  Function function_;
};

// An owning COM pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller owns.
  static ComPtr adopt(T* pointer) {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }
  // Adds a reference of its own.
  static ComPtr retain(T* pointer) {
    if (pointer) pointer->AddRef();
    return adopt(pointer);
  }

  void reset() {
    if (auto* old = std::exchange(pointer_, nullptr)) old->Release();
  }
  // Lets go of the pointer without releasing it: for a reference that may
  // only be released on another thread than the caller's (a leak, at the
  // end of the process).
  void leak() { pointer_ = nullptr; }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() {
    reset();
    return &pointer_;
  }

 private:
  T* pointer_ = nullptr;
};

}  // namespace wrenfold::webview::webview2
