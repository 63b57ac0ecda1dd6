# Links with lld when the compiler can use it: the tests link dozens of executables
# against Qt and FFmpeg, and lld does each in a fraction of the time of the default linker.
option(TVC_USE_LLD "Link with lld when it is available" ON)
if(TVC_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" TVC_HAVE_LLD)
  if(TVC_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
