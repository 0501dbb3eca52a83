// The root interface and the shared reference-count and interface-query helpers that
// every class uses. Reference counts are atomic (callable from any thread); an object
// whose count reaches zero is set to 1 before it is deleted, so references its destructor
// takes and drops cannot delete it twice.
#ifndef QUILMIME_PLATFORM_NSISUPPORTS_H
#define QUILMIME_PLATFORM_NSISUPPORTS_H

#include <pratom.h>
#include <new>
#include "nsID.h"

class nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}})
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) = 0;
  NS_IMETHOD_(nsrefcnt) AddRef() = 0;
  NS_IMETHOD_(nsrefcnt) Release() = 0;

 protected:
  ~nsISupports() = default;
};

// One row of a class's interface table: an interface ID and the byte offset of the base
// that answers it. A table ends with a row whose iid is null.
struct QITableEntry {
  const nsIID* iid;
  PRInt32 offset;
};

// The one interface-query routine: walks the table in order, hands out the matching base
// with one reference added, or sets *result to null and returns NS_ERROR_NO_INTERFACE.
nsresult NS_TableDrivenQI(void* self, const QITableEntry* table, REFNSIID iid, void** result);

#define NS_QI_OFFSET_(Class, Base) \
  (PRInt32)(reinterpret_cast<char*>(static_cast<Base*>(reinterpret_cast<Class*>(0x1000))) - reinterpret_cast<char*>(0x1000))

// A row for interface Iface, answered by the base Iface of Class.
#define NS_QI_ENTRY(Class, Iface) {&NS_GET_IID(Iface), NS_QI_OFFSET_(Class, Iface)}
// A row for Iface answered by the base Via (Iface is Via itself or one it extends).
#define NS_QI_ENTRY_VIA(Class, Iface, Via) \
  {&NS_GET_IID(Iface), (PRInt32)(reinterpret_cast<char*>(static_cast<Iface*>(static_cast<Via*>(reinterpret_cast<Class*>(0x1000)))) - reinterpret_cast<char*>(0x1000))}

// Declares QueryInterface/AddRef/Release and the counter. The class must declare a
// (virtual or final-class) destructor; Release deletes through the class itself.
#define NS_DECL_ISUPPORTS                                          \
 public:                                                           \
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override; \
  NS_IMETHOD_(nsrefcnt) AddRef() override;                         \
  NS_IMETHOD_(nsrefcnt) Release() override;                        \
                                                                   \
 protected:                                                        \
  nsrefcnt mRefCnt = 0;                                            \
                                                                   \
 public:

#define NS_DECL_THREADSAFE_ISUPPORTS NS_DECL_ISUPPORTS

#define NS_IMPL_THREADSAFE_ADDREF(Class) \
  NS_IMETHODIMP_(nsrefcnt) Class::AddRef() { return (nsrefcnt)PR_ATOMIC_INCREMENT((PRInt32*)&mRefCnt); }

#define NS_IMPL_THREADSAFE_RELEASE(Class)                                  \
  NS_IMETHODIMP_(nsrefcnt) Class::Release() {                              \
    nsrefcnt count = (nsrefcnt)PR_ATOMIC_DECREMENT((PRInt32*)&mRefCnt);    \
    if (count == 0) {                                                      \
      PR_ATOMIC_SET((PRInt32*)&mRefCnt, 1); /* stabilize for the dtor */   \
      delete this;                                                         \
      return 0;                                                            \
    }                                                                      \
    return count;                                                          \
  }

// Plain (single-thread) counter, with the same delete-at-zero rule.
#define NS_IMPL_ADDREF(Class) \
  NS_IMETHODIMP_(nsrefcnt) Class::AddRef() { return ++mRefCnt; }
#define NS_IMPL_RELEASE(Class)             \
  NS_IMETHODIMP_(nsrefcnt) Class::Release() { \
    nsrefcnt count = --mRefCnt;            \
    if (count == 0) {                      \
      mRefCnt = 1;                         \
      delete this;                         \
      return 0;                            \
    }                                      \
    return count;                          \
  }

// The interface table, in the order the class answers: rows made with NS_QI_ENTRY and
// NS_QI_ENTRY_VIA, nsISupports last.
#define NS_IMPL_QUERY_INTERFACE_TABLE(Class, ...)                                \
  NS_IMETHODIMP Class::QueryInterface(REFNSIID iid, void** result) {             \
    static const QITableEntry kTable[] = {__VA_ARGS__, {nullptr, 0}};            \
    return NS_TableDrivenQI(this, kTable, iid, result);                          \
  }

#define NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(Class, ...) \
  NS_IMPL_THREADSAFE_ADDREF(Class)                     \
  NS_IMPL_THREADSAFE_RELEASE(Class)                    \
  NS_IMPL_QUERY_INTERFACE_TABLE(Class, __VA_ARGS__)

// Common shorthands: one interface, or two, plus nsISupports.
#define NS_IMPL_THREADSAFE_ISUPPORTS1(Class, I1) \
  NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(Class, NS_QI_ENTRY(Class, I1), NS_QI_ENTRY_VIA(Class, nsISupports, I1))
#define NS_IMPL_THREADSAFE_ISUPPORTS2(Class, I1, I2)                                    \
  NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(Class, NS_QI_ENTRY(Class, I1), NS_QI_ENTRY(Class, I2), \
                                     NS_QI_ENTRY_VIA(Class, nsISupports, I1))

#define NS_ADDREF(p) (p)->AddRef()
#define NS_RELEASE(p) \
  do {                \
    (p)->Release();   \
    (p) = nullptr;    \
  } while (0)
#define NS_IF_ADDREF(p) \
  do {                  \
    if (p) (p)->AddRef(); \
  } while (0)
#define NS_IF_RELEASE(p) \
  do {                   \
    if (p) {             \
      (p)->Release();    \
      (p) = nullptr;     \
    }                    \
  } while (0)

#endif
