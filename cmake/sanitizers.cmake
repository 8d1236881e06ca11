# ASan + UBSan for the test build. Applied globally so that the shared engine library and the
# executables that load it agree on the runtime.
if(PAGELARK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
