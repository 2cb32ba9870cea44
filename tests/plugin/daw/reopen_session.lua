-- Opens a saved session in a new process, prints the parameters of the
-- HOLLOWMERE instance on its track "DI" as the plug-in holds them after the
-- restore, one "PARAM|index|name|value" line each, and saves the session again,
-- so that what is stored next comes from the restored plug-in.
--
--   ardour7-lua reopen_session.lua DIR NAME

local dir, name = arg[1], arg[2]
assert(dir and name, "usage: reopen_session.lua DIR NAME")
assert(load_session(dir, name), "cannot open the session")

local track = Session:route_by_name("DI")
assert(not track:isnil(), "the session has no track DI")
local insert = track:nth_plugin(0)
assert(not insert:isnil(), "the track DI holds no plug-in")
local plugin = insert:to_insert():plugin(0)
assert(plugin:name() == "HOLLOWMERE", "the track's plug-in is " .. plugin:name())

for index = 0, plugin:parameter_count() - 1 do
  print(string.format("PARAM|%d|%s|%.9g", index, plugin:parameter_label(index),
                      ARDOUR.LuaAPI.get_processor_param(insert, index)))
end
Session:save_state("", false, false, false, false, false)
close_session()
print("SAVED")
