// Link shims for the portable (manylinux_2_28) build of the extension module.
//
// The module is compiled by the system's GCC against the system's glibc and links the C++
// runtime statically, so that it needs neither a recent libstdc++ nor a recent glibc on the
// user's machine. A few references would still bind to glibc symbol versions newer than 2.28;
// the linker redirects them here (-Wl,--wrap=NAME turns a reference to NAME into one to
// __wrap_NAME), and each is satisfied by a symbol version that glibc 2.28 has:
//   exp, log, pow      GLIBC_2.29 -> GLIBC_2.2.5. Glibc 2.28 already has the current
//                      implementations of the three; 2.29 only added entry points without the
//                      old error-handling wrapper, which differs in errno alone. Results are the
//                      same bits (the output dump of the two builds is identical).
//   pthread_once       GLIBC_2.34 (moved into libc) -> GLIBC_2.2.5, the same function.
//   arc4random         GLIBC_2.36, reachable only from std::random_device, which the module
//                      never constructs (the static runtime's string instantiations drag its
//                      object file in); answered from getrandom (GLIBC_2.25).
// __libc_single_threaded (GLIBC_2.32) is a variable the C++ runtime reads to skip atomic
// reference counting in a single-threaded process; a hidden definition that says "not single
// threaded" keeps the atomics always, which is what the runtime does on glibc before 2.32.
//
// Compiled without link-time optimisation: the .symver directives are top-level assembly.
#include <pthread.h>
#include <sys/random.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

__asm__(".symver cpp_core_glibc225_exp, exp@GLIBC_2.2.5");
__asm__(".symver cpp_core_glibc225_log, log@GLIBC_2.2.5");
__asm__(".symver cpp_core_glibc225_pow, pow@GLIBC_2.2.5");
__asm__(".symver cpp_core_glibc225_pthread_once, pthread_once@GLIBC_2.2.5");

extern "C" {

double cpp_core_glibc225_exp(double);
double cpp_core_glibc225_log(double);
double cpp_core_glibc225_pow(double, double);
int cpp_core_glibc225_pthread_once(pthread_once_t*, void (*)(void));

__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

__attribute__((visibility("hidden"))) double __wrap_exp(double x) { return cpp_core_glibc225_exp(x); }
__attribute__((visibility("hidden"))) double __wrap_log(double x) { return cpp_core_glibc225_log(x); }
__attribute__((visibility("hidden"))) double __wrap_pow(double x, double y) {
    return cpp_core_glibc225_pow(x, y);
}
__attribute__((visibility("hidden"))) int __wrap_pthread_once(pthread_once_t* once, void (*init)(void)) {
    return cpp_core_glibc225_pthread_once(once, init);
}
__attribute__((visibility("hidden"))) std::uint32_t __wrap_arc4random(void) {
    std::uint32_t value = 0;
    std::size_t filled = 0;
    while (filled < sizeof value) {
        const ssize_t got = getrandom(reinterpret_cast<char*>(&value) + filled, sizeof value - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            std::abort();  // no entropy source at all: nothing sensible to return
        }
    }
    return value;
}

}  // extern "C"
