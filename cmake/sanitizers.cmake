# ASan + UBSan for the test build. Applied globally so that the shared engine library and the
# executables that load it agree on the runtime.
if(PAGELARK_FUZZ)
  # Coverage for libFuzzer everywhere; the fuzz programs add -fsanitize=fuzzer when linked.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PAGELARK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
