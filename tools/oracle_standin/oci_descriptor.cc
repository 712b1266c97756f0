// Descriptor entry points: allocating and freeing descriptors one at a time or as arrays, and
// filling TIMESTAMP descriptors. Descriptors are handles in the registry, so a freed or foreign
// one is reported like any handle; the parameter descriptors of a describe belong to their
// statement. Thread-safety is the client library's: a descriptor is used by one thread at a time.
#include <cstring>

#include "tools/oracle_standin/oci_internal.h"
#include "tools/oracle_standin/oci_standin.h"

using namespace oracle_standin;  // NOLINT: the exported functions live in the global namespace

namespace {

// Returns null for a type that cannot be allocated on request, parameter descriptors included. The
// result is not usable yet: AllocateDescriptors still has to set its type and environment and
// register it.
std::unique_ptr<Handle> NewDescriptor(uint32_t type) {
  switch (type) {
    case kDtypeRowid:
      return std::make_unique<RowidDescriptor>();
    case kDtypeTimestamp:
      return std::make_unique<DateTimeDescriptor>();
    default:
      return nullptr;
  }
}

// Allocates `count` descriptors of `type` under the environment `parenth` into `out`. A type
// the stand-in does not model fails with ORA-03001, read from the environment.
int32_t AllocateDescriptors(const char* call, const void* parenth, uint32_t type, size_t count,
                            std::vector<Handle*>* out) {
  // The environment is needed first, both as the parent of the descriptors and as the place where
  // the unsupported-type error is stored.
  auto* env = Find<EnvHandle>(parenth, kHtypeEnv, call);
  if (!env) return kInvalidHandle;
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<Handle> d = NewDescriptor(type);
    if (!d) {
      env->errors.Set(Ora(3001));
      return kError;
    }
    // Type and environment are filled in before the move, because registration takes ownership and
    // leaves `d` empty. From then on only the raw pointer in `out` is at hand.
    d->type = type;
    d->env = env;
    out->push_back(RegisterHandle(std::move(d)));
  }
  return kSuccess;
}

// Needs a month from 1 to 12, as it indexes the table with month - 1. 2000 is divisible by 400, so
// February has 29 days; 1900 is divisible by 100 only and gets 28. Negative years work too, since
// the remainder of an exact multiple is 0.
int32_t DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

STANDIN_EXPORT int32_t OCIDescriptorAlloc(const void* parenth, void** descpp, uint32_t type,
                                          size_t xtramem_sz, void** usrmempp) {
  return Guard("OCIDescriptorAlloc", [&]() -> int32_t {
    if (!descpp) {
      RecordMisuse("OCIDescriptorAlloc: NULL descpp");
      return kInvalidHandle;
    }
    std::vector<Handle*> made;
    int32_t rc = AllocateDescriptors("OCIDescriptorAlloc", parenth, type, 1, &made);
    if (rc != kSuccess) return rc;
    Handle* d = made[0];
    if (xtramem_sz > 0) {
      // The extra memory lives inside the descriptor, so the pointer given out ends with it. With
      // a size of 0, *usrmempp is left untouched.
      d->user_memory.resize(xtramem_sz);
      if (usrmempp) *usrmempp = d->user_memory.data();
    }
    *descpp = d;
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIArrayDescriptorAlloc(const void* parenth, void** descpp, uint32_t type,
                                               uint32_t array_size, size_t xtramem_sz,
                                               void** usrmempp) {
  return Guard("OCIArrayDescriptorAlloc", [&]() -> int32_t {
    if (!descpp || array_size == 0) {
      RecordMisuse("OCIArrayDescriptorAlloc: NULL descpp or no descriptors asked for");
      return kInvalidHandle;
    }
    // AllocateDescriptors would also accept a rowid type, but the casts below hold for
    // DateTimeDescriptor only, so other types are turned away here. The environment is looked up
    // first to have somewhere to store the error.
    if (type != kDtypeTimestamp) {
      auto* env = Find<EnvHandle>(parenth, kHtypeEnv, "OCIArrayDescriptorAlloc");
      if (!env) return kInvalidHandle;
      env->errors.Set(Ora(3001));
      return kError;
    }
    std::vector<Handle*> made;
    int32_t rc = AllocateDescriptors("OCIArrayDescriptorAlloc", parenth, type, array_size, &made);
    if (rc != kSuccess) {
      // Gives back what was registered before the failure. descpp has not been written at this
      // point, so the caller sees no pointer to a destroyed descriptor.
      for (Handle* d : made) DestroyHandle(d);
      return rc;
    }
    // The first descriptor keeps the array, so that OCIArrayDescriptorFree frees all of them.
    auto* first = static_cast<DateTimeDescriptor*>(made[0]);
    // Each member is marked, the first included, so that OCIDescriptorFree refuses it. This loop
    // has to run before the move below, which empties `made`.
    for (size_t i = 0; i < made.size(); ++i) {
      static_cast<DateTimeDescriptor*>(made[i])->in_array = true;
      descpp[i] = made[i];
    }
    first->array = std::move(made);
    if (xtramem_sz > 0) {
      first->user_memory.resize(xtramem_sz);
      if (usrmempp) *usrmempp = first->user_memory.data();
    }
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIArrayDescriptorFree(void** descp, uint32_t type) {
  return Guard("OCIArrayDescriptorFree", [&]() -> int32_t {
    if (!descp) {
      RecordMisuse("OCIArrayDescriptorFree: NULL descp");
      return kInvalidHandle;
    }
    // descp[0] alone identifies the array; the other entries of descp are not read.
    auto* first = Find<DateTimeDescriptor>(descp[0], type, "OCIArrayDescriptorFree");
    if (!first) return kInvalidHandle;
    // Only the first descriptor holds the list. For an array of three, passing the address of the
    // second entry ends here, as does a descriptor allocated singly.
    if (first->array.empty()) {
      RecordMisuse("OCIArrayDescriptorFree: not the first descriptor of an array");
      return kInvalidHandle;
    }
    // The list is moved out before the loop because the first descriptor is itself in it:
    // destroying that one would otherwise destroy the vector being walked.
    std::vector<Handle*> array = std::move(first->array);
    for (Handle* d : array) DestroyHandle(d);
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIDescriptorFree(void* descp, uint32_t type) {
  return Guard("OCIDescriptorFree", [&]() -> int32_t {
    if (type != kDtypeParam && type != kDtypeRowid && type != kDtypeTimestamp) {
      RecordMisuse("OCIDescriptorFree: descriptor type " + std::to_string(type) +
                   " is not one the stand-in hands out");
      return kInvalidHandle;
    }
    Handle* h = FindHandle(descp, type, "OCIDescriptorFree");
    if (!h) return kInvalidHandle;
    if (type == kDtypeParam) {
      auto* p = static_cast<ParamHandle*>(h);
      // The statement keeps raw pointers to its parameter descriptors. This one is taken off the
      // list before it is destroyed, or the statement would hold a dangling pointer.
      auto& list = p->stmt->params;
      list.erase(std::remove(list.begin(), list.end(), p), list.end());
    }
    // Destroying a single member would leave its pointer in the first descriptor's list, and
    // OCIArrayDescriptorFree would later destroy it a second time.
    if (type == kDtypeTimestamp && static_cast<DateTimeDescriptor*>(h)->in_array) {
      RecordMisuse("OCIDescriptorFree: a descriptor of an array goes with OCIArrayDescriptorFree");
      return kInvalidHandle;
    }
    DestroyHandle(h);
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIDateTimeConstruct(void* hndl, void* errhp, void* datetime, int16_t year,
                                            uint8_t month, uint8_t day, uint8_t hour,
                                            uint8_t minute, uint8_t second, uint32_t fsec,
                                            const unsigned char* timezone, size_t timezone_length) {
  return Guard("OCIDateTimeConstruct", [&]() -> int32_t {
    // Type 0 leaves the type open in the lookup, since two kinds of handle are accepted; the check
    // further down narrows it to an environment or a session.
    Handle* h = FindHandle(hndl, 0, "OCIDateTimeConstruct");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIDateTimeConstruct");
    auto* dt = Find<DateTimeDescriptor>(datetime, kDtypeTimestamp, "OCIDateTimeConstruct");
    if (!h || !err || !dt) return kInvalidHandle;
    if (h->type != kHtypeEnv && h->type != kHtypeSession) {
      RecordMisuse("OCIDateTimeConstruct: the handle must be an environment or a session");
      return kInvalidHandle;
    }
    // A TIMESTAMP has no time zone: a zone given with it is not used.
    if (year < -4712 || year > 9999 || year == 0) return Fail(err, Ora(1841));
    // Has to come before the day check, which passes the month to DaysInMonth as a table index.
    if (month < 1 || month > 12) return Fail(err, Ora(1843));
    // The limit follows month and year: 29 February 2023 fails because DaysInMonth gives 28, while
    // the same day in 2024 passes.
    if (day < 1 || day > DaysInMonth(year, month)) return Fail(err, Ora(1847));
    if (hour > 23) return Fail(err, Ora(1850));
    if (minute > 59) return Fail(err, Ora(1851));
    if (second > 59) return Fail(err, Ora(1852));
    // The fraction is in nanoseconds, so half a second is 500000000 and the largest value stays
    // just below a full second.
    if (fsec > 999999999) return Fail(err, Ora(1880));
    // The descriptor is written only after all checks have passed, so a refused date leaves its
    // earlier value and its `set` flag as they were.
    dt->set = true;
    dt->year = year;
    dt->month = month;
    dt->day = day;
    dt->hour = hour;
    dt->minute = minute;
    dt->second = second;
    dt->nanoseconds = fsec;
    return kSuccess;
  });
}
