-- --map with a bad file stops the host with status 2 and a message naming it.
-- args: --map /usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/nothere.bsp
-- exit: 2
-- stderr: pak1-maps.pk3: no member maps/nothere.bsp
-- no-stdout: started
print("started")
