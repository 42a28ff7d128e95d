// Singleton<T>: one lazily created instance of a store class, destroyed when
// the module is unloaded (or the process exits normally) unless destroyed
// earlier.
//
// Threads: Get, Peek and Destroy may be called from several threads at once;
// concurrent first calls of Get create one instance, which all of them
// return. Destroy must not overlap any other use of the instance: a thread
// that still holds the reference from an earlier Get, or calls Get while
// Destroy runs, may reach the instance while it is destroyed. After Destroy
// has returned, Get creates a new instance.
#ifndef TESSEL_API_SINGLETON_H_
#define TESSEL_API_SINGLETON_H_

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tessel {
namespace utils {

// T derives from Singleton<T> and may keep its constructor and destructor
// private, naming Singleton<T> a friend. The member functions are defined
// outside the class, so that for the store classes, whose instantiations the
// library exports, a host calls the library's copies and shares its
// instance.
template <typename T>
class Singleton {
 public:
  // The instance, created with T's default constructor on first use. Each
  // creation registers Destroy to run when the module is unloaded.
  static T& Get();

  // Destroys the instance, if there is one, through its virtual destructor.
  static void Destroy();

  // The instance, or null when none exists. Creates nothing.
  static T* Peek();

 protected:
  Singleton() = default;
  Singleton(const Singleton&) = default;
  Singleton& operator=(const Singleton&) = default;
  virtual ~Singleton();

 private:
  static std::atomic<T*> static_instance_;
  // Held while the instance is created or destroyed.
  static std::mutex mutex_;
};

template <typename T>
std::atomic<T*> Singleton<T>::static_instance_{nullptr};

template <typename T>
std::mutex Singleton<T>::mutex_;

template <typename T>
T& Singleton<T>::Get() {
  T* instance = static_instance_.load(std::memory_order_acquire);
  if (instance != nullptr) return *instance;
  const std::lock_guard<std::mutex> lock(mutex_);
  instance = static_instance_.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new T();
    static_instance_.store(instance, std::memory_order_release);
    std::atexit(&Singleton<T>::Destroy);
  }
  return *instance;
}

template <typename T>
void Singleton<T>::Destroy() {
  const std::lock_guard<std::mutex> lock(mutex_);
  T* const instance = static_instance_.load(std::memory_order_relaxed);
  if (instance != nullptr) {
    delete instance;
    static_instance_.store(nullptr, std::memory_order_release);
  }
}

template <typename T>
T* Singleton<T>::Peek() {
  return static_instance_.load(std::memory_order_acquire);
}

// Both stores list Singleton<T> after their store base, so this runs before
// the store base's destructor saves anything.
template <typename T>
Singleton<T>::~Singleton() {
  static_instance_.store(nullptr, std::memory_order_release);
}

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_API_SINGLETON_H_
