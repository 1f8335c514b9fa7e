# cmake -DDIR=<build tree> -P RemoveCoverageCounts.cmake: deletes every .gcda file below DIR.
file(GLOB_RECURSE counts "${DIR}/*.gcda")
if(counts)
  file(REMOVE ${counts})
endif()
