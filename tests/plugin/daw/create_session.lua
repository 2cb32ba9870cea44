-- Creates an Ardour session with one stereo track named "DI" that holds a
-- HOLLOWMERE instance with the given settings, and records a few seconds on
-- that track (the Dummy backend records silence), so that the session has
-- sources, a region and a playlist whose files the test then overwrites with
-- its DI. Ardour 7.3's Lua API cannot import files.
--
--   ardour7-lua create_session.lua DIR NAME RATE SECONDS [LABEL=VALUE]...
--
-- LABEL is a parameter's name as the host shows it ("Pedal A", "Tone", ...),
-- VALUE its normalised value 0..1. Prints one "PARAM|index|name|value" line per
-- parameter as the plug-in holds it when the session is saved, then "SAVED".

local dir, name, rate, seconds = arg[1], arg[2], tonumber(arg[3]), tonumber(arg[4])
assert(dir and name and rate and seconds, "usage: create_session.lua DIR NAME RATE SECONDS [LABEL=VALUE]...")

local wanted = {}
for i = 5, #arg do
  local label, value = string.match(arg[i], "^(.-)=(.*)$")
  assert(label and tonumber(value), "not LABEL=VALUE: " .. arg[i])
  wanted[label] = tonumber(value)
end

assert(create_session(dir, name, rate), "cannot create the session")
assert(Session:nominal_sample_rate() == rate, "the session runs at " .. Session:nominal_sample_rate())

local tracks = Session:new_audio_track(2, 2, nil, 1, "DI", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local insert = ARDOUR.LuaAPI.new_plugin(Session, "HOLLOWMERE", ARDOUR.PluginType.VST3, "")
assert(not insert:isnil(), "Ardour does not know the HOLLOWMERE VST3 plug-in")
assert(track:add_processor_by_index(insert, 0, nil, true) == 0, "cannot add the plug-in to the track")

local plugin = insert:to_insert():plugin(0)
for index = 0, plugin:parameter_count() - 1 do
  local label = plugin:parameter_label(index)
  if wanted[label] ~= nil then
    assert(ARDOUR.LuaAPI.set_processor_param(insert, index, wanted[label]), "cannot set " .. label)
    wanted[label] = nil
  end
end
for label in pairs(wanted) do error("the plug-in has no parameter " .. label) end

track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
sleep(seconds)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep(1)

for index = 0, plugin:parameter_count() - 1 do
  print(string.format("PARAM|%d|%s|%.9g", index, plugin:parameter_label(index),
                      ARDOUR.LuaAPI.get_processor_param(insert, index)))
end
Session:save_state("", false, false, false, false, false)
close_session()
print("SAVED")
