/*
 * Implements named shared memory and one-shot events on POSIX shared memory objects and named
 * semaphores. The create functions own the name: they clear any object left under it, make a fresh
 * one, and unlink it when their wrapper is destroyed. The open functions attach to what a creator
 * made and never unlink. Shared memory is reached through map, which returns a read-write view of
 * the whole current object and replaces any earlier view; that view stays valid until unmap or
 * destruction.
 */
#include "platform/posix/CPosixIpcSystem.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

namespace {

// Owner read and write only. createSharedMemory applies it again with fchmod, since the umask can
// narrow the mode that shm_open is given.
constexpr mode_t kOwnerOnly = 0600;

class CPosixSharedMemory : public ISharedMemory {
public:
    CPosixSharedMemory(int fd, std::string name, bool owner) : fd(fd), name(std::move(name)), owner(owner) {}
    ~CPosixSharedMemory() override {
        unmap();
        ::close(fd);
        if (owner) {
            shm_unlink(name.c_str());
        }
    }

    uint8_t* map(size_t& size) override {
        unmap();
        // The size is read again each time: the creating side may have changed it.
        struct stat info {};
        // A failed or zero size gives null without mapping, as mmap refuses a zero length; the out
        // size is then left untouched.
        if (fstat(fd, &info) != 0 || info.st_size <= 0) {
            return nullptr;
        }
        void* address =
            mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) {
            return nullptr;
        }
        view = static_cast<uint8_t*>(address);
        viewSize = static_cast<size_t>(info.st_size);
        size = viewSize;
        return view;
    }

    void unmap() override {
        if (view != nullptr) {
            munmap(view, viewSize);
            view = nullptr;
            viewSize = 0;
        }
    }

private:
    int fd;
    std::string name;
    bool owner;
    uint8_t* view = nullptr;
    size_t viewSize = 0;
};

class CPosixEvent : public INamedEvent {
public:
    CPosixEvent(sem_t* semaphore, std::string name, bool owner)
        : semaphore(semaphore), name(std::move(name)), owner(owner) {}
    ~CPosixEvent() override {
        sem_close(semaphore);
        if (owner) {
            sem_unlink(name.c_str());
        }
    }

    bool set() override {
        // An event holds one signal at most, where a semaphore would count.
        int value = 0;
        if (sem_getvalue(semaphore, &value) == 0 && value > 0) {
            return false;
        }
        // True only when the post fails; false both for a fresh signal and for one already
        // pending.
        return sem_post(semaphore) != 0;
    }

    bool tryTake() override {
        int result;
        do {
            result = sem_trywait(semaphore);
        } while (result != 0 && errno == EINTR);
        return result == 0;
    }

private:
    sem_t* semaphore;
    std::string name;
    bool owner;
};

}  // namespace

std::string CPosixIpcSystem::systemName(const std::string& name) {
    // For name "chat" and effective user 1000 this gives "/chat.1000", so each user's objects get
    // distinct names.
    return "/" + name + "." + std::to_string(static_cast<unsigned long>(geteuid()));
}

std::unique_ptr<ISharedMemory> CPosixIpcSystem::createSharedMemory(const std::string& name, size_t size) {
    std::string system = systemName(name);
    int fd = shm_open(system.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by a creator that did not end cleanly.
        shm_unlink(system.c_str());
        fd = shm_open(system.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
    }
    if (fd < 0) {
        return nullptr;
    }
    // On failure the half-made object is unlinked, so no empty or wrongly sized object stays under
    // the name.
    if (fchmod(fd, kOwnerOnly) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        shm_unlink(system.c_str());
        return nullptr;
    }
    return std::make_unique<CPosixSharedMemory>(fd, system, true);
}

std::unique_ptr<ISharedMemory> CPosixIpcSystem::openSharedMemory(const std::string& name) {
    std::string system = systemName(name);
    int fd = shm_open(system.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    // Refused unless it is a regular object of this user with no group or other permission bits,
    // which are the rules createSharedMemory sets.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 0077) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<CPosixSharedMemory>(fd, system, false);
}

std::unique_ptr<INamedEvent> CPosixIpcSystem::createEvent(const std::string& name) {
    std::string system = systemName(name);
    // The count starts at 0, so the event begins unsignalled.
    sem_t* semaphore = sem_open(system.c_str(), O_CREAT | O_EXCL, kOwnerOnly, 0u);
    if (semaphore == SEM_FAILED && errno == EEXIST) {
        sem_unlink(system.c_str());
        semaphore = sem_open(system.c_str(), O_CREAT | O_EXCL, kOwnerOnly, 0u);
    }
    if (semaphore == SEM_FAILED) {
        return nullptr;
    }
    return std::make_unique<CPosixEvent>(semaphore, system, true);
}

std::unique_ptr<INamedEvent> CPosixIpcSystem::openEvent(const std::string& name) {
    std::string system = systemName(name);
    // With no flags this fails, and gives null, when no creator has made the event yet.
    sem_t* semaphore = sem_open(system.c_str(), 0);
    if (semaphore == SEM_FAILED) {
        return nullptr;
    }
    return std::make_unique<CPosixEvent>(semaphore, system, false);
}

}  // namespace velmora
