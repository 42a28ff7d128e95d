// Singleton<T>: one lazily created instance of a store class, destroyed when
// the module is unloaded (or the process exits normally) unless destroyed
// earlier.
#ifndef TESSEL_API_SINGLETON_H_
#define TESSEL_API_SINGLETON_H_

#include <cstdlib>

namespace tessel {
namespace utils {

// T derives from Singleton<T> and may keep its constructor and destructor
// private, naming Singleton<T> a friend. Not safe against two first calls on
// different threads at once.
template <typename T>
class Singleton {
 public:
  // The instance, created with T's default constructor on first use. Each
  // creation registers Destroy to run when the module is unloaded.
  static T& Get() {
    if (static_instance_ == nullptr) {
      static_instance_ = new T();
      std::atexit(&Singleton<T>::Destroy);
    }
    return *static_instance_;
  }

  // Destroys the instance, if there is one, through its virtual destructor.
  static void Destroy() {
    if (static_instance_ != nullptr) {
      T* instance = static_instance_;
      delete instance;
      static_instance_ = nullptr;
    }
  }

  // The instance, or null when none exists. Creates nothing.
  static T* Peek() { return static_instance_; }

 protected:
  Singleton() = default;
  Singleton(const Singleton&) = default;
  Singleton& operator=(const Singleton&) = default;
  virtual ~Singleton() { static_instance_ = nullptr; }

 private:
  static T* static_instance_;
};

template <typename T>
T* Singleton<T>::static_instance_ = nullptr;

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_API_SINGLETON_H_
