# Fails when the program's library calls anything that throws: the
# throwing forms of operator new, the C++ library's __throw_ helpers (which
# its strings and containers call), or a throw of its own. The program
# meets every failure with a message and an exit code.
#   cmake -DNM=nm -DLIB=libzephracore.a -P throwsnothing.cmake
execute_process(COMMAND ${NM} -A -u ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES " U (__cxa_throw|__cxa_rethrow|__cxa_allocate_exception|_ZSt[0-9]+__throw_[A-Za-z_]+.*|_Zn[wa][jmy]|_Zn[wa][jmy]St11align_val_t)$")
    string(APPEND found "  ${line}\n")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "calls that throw:\n${found}")
endif()
