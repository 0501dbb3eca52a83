// nsCOMPtr<T>: an owning interface pointer. It adds a reference when it takes a raw
// pointer and drops it when it lets go; forget() hands the reference out without a
// release. Not itself thread-safe: one owner thread at a time, like any value.
#ifndef QUILMIME_PLATFORM_NSCOMPTR_H
#define QUILMIME_PLATFORM_NSCOMPTR_H

#include "nsISupports.h"

// Result of do_QueryInterface(p, &rv): queried when assigned into an nsCOMPtr<T>.
struct nsQueryInterfaceHelper {
  nsISupports* mRaw;
  nsresult* mResult;
};

template <class S>
inline nsQueryInterfaceHelper do_QueryInterface(S* raw, nsresult* result = nullptr) {
  return nsQueryInterfaceHelper{raw ? static_cast<nsISupports*>(raw) : nullptr, result};
}

// Wraps the ambiguous-base case: pass the nsISupports face explicitly.
inline nsQueryInterfaceHelper do_QueryInterfaceRaw(nsISupports* raw, nsresult* result = nullptr) {
  return nsQueryInterfaceHelper{raw, result};
}

// A deferred "get me an interface" step (create, get a service, query) that nsCOMPtr<T>
// runs with T's interface ID when it is assigned.
class nsCOMPtr_helper {
 public:
  virtual nsresult operator()(REFNSIID iid, void** result) const = 0;

 protected:
  ~nsCOMPtr_helper() = default;
};

template <class T>
class nsCOMPtr {
 public:
  nsCOMPtr() : mRaw(nullptr) {}
  nsCOMPtr(std::nullptr_t) : mRaw(nullptr) {}
  nsCOMPtr(T* raw) : mRaw(raw) {
    if (mRaw) mRaw->AddRef();
  }
  nsCOMPtr(const nsCOMPtr& other) : mRaw(other.mRaw) {
    if (mRaw) mRaw->AddRef();
  }
  nsCOMPtr(nsCOMPtr&& other) noexcept : mRaw(other.mRaw) { other.mRaw = nullptr; }
  nsCOMPtr(const nsQueryInterfaceHelper& helper) : mRaw(nullptr) { assignFromQI(helper); }
  nsCOMPtr(const nsCOMPtr_helper& helper) : mRaw(nullptr) { assignFromHelper(helper); }
  ~nsCOMPtr() {
    if (mRaw) mRaw->Release();
  }

  nsCOMPtr& operator=(T* raw) {
    assign(raw);
    return *this;
  }
  nsCOMPtr& operator=(std::nullptr_t) {
    assign(nullptr);
    return *this;
  }
  nsCOMPtr& operator=(const nsCOMPtr& other) {
    assign(other.mRaw);
    return *this;
  }
  nsCOMPtr& operator=(nsCOMPtr&& other) noexcept {
    if (this != &other) {
      T* old = mRaw;
      mRaw = other.mRaw;
      other.mRaw = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  nsCOMPtr& operator=(const nsQueryInterfaceHelper& helper) {
    assignFromQI(helper);
    return *this;
  }
  nsCOMPtr& operator=(const nsCOMPtr_helper& helper) {
    assignFromHelper(helper);
    return *this;
  }

  T* get() const { return mRaw; }
  operator T*() const { return mRaw; }
  T* operator->() const { return mRaw; }
  explicit operator bool() const { return mRaw != nullptr; }

  // Hands the reference out to the caller; this pointer becomes null.
  T* forget() {
    T* raw = mRaw;
    mRaw = nullptr;
    return raw;
  }
  // Stores the held pointer into *out with a reference added (for out-parameters).
  nsresult CopyTo(T** out) const {
    if (!out) return NS_ERROR_NULL_POINTER;
    *out = mRaw;
    if (mRaw) mRaw->AddRef();
    return NS_OK;
  }
  // Takes a pointer that already carries a reference for us.
  void adopt(T* raw) {
    T* old = mRaw;
    mRaw = raw;
    if (old) old->Release();
  }
  // For "getter" out-parameters: releases what is held and exposes the slot.
  T** StartAssignment() {
    assign(nullptr);
    return &mRaw;
  }

 private:
  void assign(T* raw) {
    if (raw) raw->AddRef();
    T* old = mRaw;
    mRaw = raw;
    if (old) old->Release();
  }
  void assignFromQI(const nsQueryInterfaceHelper& helper) {
    T* raw = nullptr;
    nsresult rv = helper.mRaw ? helper.mRaw->QueryInterface(NS_GET_IID(T), reinterpret_cast<void**>(&raw))
                              : NS_ERROR_NULL_POINTER;
    if (helper.mResult) *helper.mResult = rv;
    adopt(NS_SUCCEEDED(rv) ? raw : nullptr);
  }
  void assignFromHelper(const nsCOMPtr_helper& helper) {
    T* raw = nullptr;
    nsresult rv = helper(NS_GET_IID(T), reinterpret_cast<void**>(&raw));
    adopt(NS_SUCCEEDED(rv) ? raw : nullptr);
  }

  T* mRaw;
};

template <class T>
class nsGetterAddRefs {
 public:
  explicit nsGetterAddRefs(nsCOMPtr<T>& target) : mTarget(target) {}
  operator T**() { return mTarget.StartAssignment(); }
  operator void**() { return reinterpret_cast<void**>(mTarget.StartAssignment()); }

 private:
  nsCOMPtr<T>& mTarget;
};

template <class T>
inline nsGetterAddRefs<T> getter_AddRefs(nsCOMPtr<T>& target) {
  return nsGetterAddRefs<T>(target);
}

// Queries src for T into *dst (which receives a reference, or null).
template <class S, class T>
inline nsresult CallQueryInterface(S* src, T** dst) {
  if (!dst) return NS_ERROR_NULL_POINTER;
  if (!src) {
    *dst = nullptr;
    return NS_ERROR_NULL_POINTER;
  }
  return src->QueryInterface(NS_GET_IID(T), reinterpret_cast<void**>(dst));
}

#endif
