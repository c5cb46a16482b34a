#pragma once

#include <windows.h>

#include <utility>

// Owns one Win32 resource of the kind that `Kind` describes: its type (`Value`), its "none"
// (`none()`) and how it is given back (`free`). Move-only; given back when destroyed.
template <typename Kind>
class UniqueResource {
 public:
  using Value = typename Kind::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(UniqueResource&& other) noexcept
      : value_(std::exchange(other.value_, Kind::none())) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, Kind::none());
    }
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  Value get() const { return value_; }
  bool valid() const { return value_ != Kind::none(); }
  // Where a call that hands out a resource writes it; what was held is given back first.
  Value* receive() {
    reset();
    return &value_;
  }
  // Gives up ownership without giving the resource back.
  Value release() { return std::exchange(value_, Kind::none()); }

 private:
  void reset() {
    if (valid()) Kind::free(std::exchange(value_, Kind::none()));
  }

  Value value_ = Kind::none();
};

struct FileHandleKind {
  using Value = HANDLE;
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static void free(HANDLE handle) { CloseHandle(handle); }
};

struct ObjectHandleKind {
  using Value = HANDLE;
  static HANDLE none() { return nullptr; }
  static void free(HANDLE handle) { CloseHandle(handle); }
};

struct FindHandleKind {
  using Value = HANDLE;
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static void free(HANDLE search) { FindClose(search); }
};

struct RegistryKeyKind {
  using Value = HKEY;
  static HKEY none() { return nullptr; }
  static void free(HKEY key) { RegCloseKey(key); }
};

struct ModuleKind {
  using Value = HMODULE;
  static HMODULE none() { return nullptr; }
  static void free(HMODULE module) { FreeLibrary(module); }
};

struct BoundaryDescriptorKind {
  using Value = HANDLE;
  static HANDLE none() { return nullptr; }
  static void free(HANDLE boundary) { DeleteBoundaryDescriptor(boundary); }
};

struct PrivateNamespaceKind {
  using Value = HANDLE;
  static HANDLE none() { return nullptr; }
  // Closed, not destroyed: the namespace lives on while other processes have it open.
  static void free(HANDLE space) { ClosePrivateNamespace(space, 0); }
};

template <typename T>
struct LocalMemoryKind {
  using Value = T*;
  static T* none() { return nullptr; }
  static void free(T* memory) { LocalFree(memory); }
};

template <typename Interface>
struct InterfaceKind {
  using Value = Interface*;
  static Interface* none() { return nullptr; }
  static void free(Interface* object) { object->Release(); }
};

// A handle whose "none" is INVALID_HANDLE_VALUE: a file's.
using UniqueHandle = UniqueResource<FileHandleKind>;
// A handle whose "none" is null: a thread's, a file mapping's.
using UniqueObjectHandle = UniqueResource<ObjectHandleKind>;
// A search that FindFirstFile started.
using UniqueFindHandle = UniqueResource<FindHandleKind>;
// A registry key; "none" is null.
using UniqueHkey = UniqueResource<RegistryKeyKind>;
// A module that LoadLibraryEx loaded: a DLL, or an image mapped for its resources.
using UniqueModule = UniqueResource<ModuleKind>;
// A boundary descriptor (CreateBoundaryDescriptorW).
using UniqueBoundaryDescriptor = UniqueResource<BoundaryDescriptorKind>;
// A private namespace that this process created or opened.
using UniquePrivateNamespace = UniqueResource<PrivateNamespaceKind>;
// Memory that the system allocated for the caller with LocalAlloc (FormatMessage's buffer).
template <typename T>
using UniqueLocalMemory = UniqueResource<LocalMemoryKind<T>>;
// A reference to a COM object.
template <typename Interface>
using UniqueInterface = UniqueResource<InterfaceKind<Interface>>;

// Memory that a COM allocator handed out (the shell's item lists), freed by that allocator,
// which must outlive it.
template <typename Allocator, typename T>
class UniqueComMemory {
 public:
  UniqueComMemory(Allocator& allocator, T* memory) : allocator_(allocator), memory_(memory) {}
  ~UniqueComMemory() {
    if (memory_ != nullptr) allocator_.Free(memory_);
  }
  UniqueComMemory(const UniqueComMemory&) = delete;
  UniqueComMemory& operator=(const UniqueComMemory&) = delete;

  T* get() const { return memory_; }

 private:
  Allocator& allocator_;
  T* memory_;
};
