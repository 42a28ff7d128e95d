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
  static T& Get();

  // Destroys the instance, if there is one, through its virtual destructor.
  static void Destroy();

  // The instance, or null when none exists. Creates nothing.
  static T* Peek();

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

// The members are defined outside the class, so that they are not inline: an
// explicit instantiation that the library exports (Singleton<
// PreferencesRegistry>) then exports them too. GCC for Windows exports no
// inline member of an exported template instantiation.

template <typename T>
T& Singleton<T>::Get() {
  if (static_instance_ == nullptr) {
    static_instance_ = new T();
    std::atexit(&Singleton<T>::Destroy);
  }
  return *static_instance_;
}

template <typename T>
void Singleton<T>::Destroy() {
  if (static_instance_ != nullptr) {
    T* instance = static_instance_;
    delete instance;
    static_instance_ = nullptr;
  }
}

template <typename T>
T* Singleton<T>::Peek() {
  return static_instance_;
}

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_API_SINGLETON_H_
