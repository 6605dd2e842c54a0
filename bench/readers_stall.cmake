# A long identify on a libfprint reader against the service's other clients: how long a ping
# waits while libfprint matches a gallery of 1 to 1,000 prints on the service's loop.
if(TARGET wbioDaemon AND TARGET winbio AND TARGET wynSynthetic AND WYN_HAVE_READERS)
  wyn_reader_bench(readers_stall_bench)
endif()
