# tarnwick_sanitize(target): AddressSanitizer and UBSan for native test builds.
# The Win32 build has no sanitizer runtime, so there it does nothing.
function(tarnwick_sanitize target)
  if(NOT WIN32)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

function(tarnwick_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
