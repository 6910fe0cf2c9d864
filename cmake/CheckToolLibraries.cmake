# Fails when the command-line tool, or the app executable that runs its lanes, records a shared
# library outside their list. Every agent's read starts the tool and a lane, so what they map is
# paid on every read: the platform core, libcrypto (which the tool, on x86-64, opens only on its
# first call: CRYPTO_ON_FIRST_USE=ON) and the C and C++ runtimes, and nothing they
# call only on a path some runs take (HTTP and the toolkit are libraries of the bundle loaded on
# first use, FacilityLoader.h; PAM, sd-bus and ICU are the system's libraries opened on first use,
# PamLibrary.h, SystemdBus.h, UnicodeLibrary.h, InternationalLibrary.h).
#
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<the tool or the app> -P CheckToolLibraries.cmake

foreach(required OBJDUMP PROGRAM)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is required")
  endif()
endforeach()
# What they may record (DT_NEEDED), the loader (ld-linux) included; linux-vdso is never recorded.
set(allowed
  "libstdc\\+\\+\\.so\\..*" "libm\\.so\\..*" "libgcc_s\\.so\\..*" "libc\\.so\\..*" "ld-linux[-a-z0-9_]*\\.so\\..*")
# A program that opens libcrypto on its first call (CRYPTO_ON_FIRST_USE=ON) must not record it.
if(NOT CRYPTO_ON_FIRST_USE)
  list(APPEND allowed "libcrypto\\.so\\..*")
endif()
execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the dynamic section of ${PROGRAM}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" entries "${headers}")
if(NOT entries)
  message(FATAL_ERROR "${PROGRAM} records no shared library: not a dynamic program?")
endif()
set(outside "")
foreach(entry ${entries})
  string(REGEX REPLACE "^NEEDED +" "" library "${entry}")
  string(STRIP "${library}" library)
  set(known FALSE)
  foreach(pattern ${allowed})
    if(library MATCHES "^${pattern}$")
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    list(APPEND outside "${library}")
  endif()
endforeach()
if(outside)
  message(FATAL_ERROR "${PROGRAM} links libraries outside its list: ${outside}")
endif()
message(STATUS "${PROGRAM} links only its own libraries")
