-- Loads the TWL-II bundle in Ardour's headless Lua session tool (ardour7-lua) as a user
-- would: a session on the Dummy audio backend, a stereo track playing a real recording,
-- the plug-in inserted on it, its parameters listed, a reverb and a delay program each
-- bounced to audio files, then the session saved, reloaded and its plug-in state checked.
--
-- Run through tools/ardour/run-check.sh, which prepares the recording, Ardour's plug-in
-- cache and search path, and measures the bounced files. Arguments:
--   ardour7-lua check-session.lua new <work-dir>
--   ardour7-lua check-session.lua create <work-dir> <recording-L.wav> <recording-R.wav> <frames> \
--               <program-param> <mix-param> <reverb-value> <delay-value> <saved-mix>
--   ardour7-lua check-session.lua reload <work-dir> <frames>
--   ardour7-lua check-session.lua reload-chunk <work-dir> <frames>   (from the chunk alone)
--   ardour7-lua check-session.lua play <work-dir> <frames>   (real-time playback, recorded)
-- Each step runs in its own process: closing a session and loading another in the same
-- process of the session tool corrupts its heap and crashes it.
-- Output lines that start with "CHECK " are read by the run script.

local mode, workDir = arg[1], arg[2]
local sessionName = "twl2-check"
local sessionDir = workDir .. "/" .. sessionName
-- Session rate and engine buffer size: TWL2_RATE and TWL2_BUFFER (default 48000 Hz, 1024 frames).
local rate = tonumber (os.getenv ("TWL2_RATE") or "48000")
local bufferSize = tonumber (os.getenv ("TWL2_BUFFER") or "1024")
local tailSeconds = 3
local sourceIds = { "900001", "900002" }
local wholeRegionId = "900003"
local monoRegionId = "900004" -- the left channel alone, for the mono track

local function check (text)
    print ("CHECK " .. text)
    io.stdout:flush ()
end

local function fail (text)
    error (text, 0)
end

local function startEngine ()
    local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
    if backend:isnil () then fail ("no Dummy backend") end
    backend:set_sample_rate (rate)
    backend:set_buffer_size (bufferSize)
    if AudioEngine:start (false) ~= 0 then fail ("audio engine did not start") end
    check (string.format ("engine %s %g Hz, %d frames a cycle", AudioEngine:current_backend_name (),
           backend:sample_rate (), backend:buffer_size ()))
end

local function findPluginInfo ()
    local found = nil
    for p in ARDOUR.LuaAPI.list_plugins ():iter () do
        if p.type == ARDOUR.PluginType.VST3 then
            check (string.format ("vst3 name=%q creator=%q category=%q unique_id=%s path=%q in=%d out=%d",
                   p.name, p.creator, p.category, p.unique_id, p.path,
                   p.n_inputs:n_audio (), p.n_outputs:n_audio ()))
            if p.name:find ("TWL-II", 1, true) and p.creator == "Ostravel DSP" then found = p end
        end
    end
    return found
end

local function trackAndInsert ()
    local track = Session:route_by_name ("Recording"):to_track ()
    if track:isnil () then fail ("track missing") end
    local proc = track:nth_plugin (0)
    if proc:isnil () then fail ("plug-in missing on the track") end
    return track, proc, proc:to_insert (), proc:to_insert ():plugin (0)
end

-- The plug-in's input controls as Ardour shows them: control index, name, range, value, and
-- for stepped ones the texts Ardour lists (scale points).
local function listParameters (proc, plugin, quiet)
    local params = {}
    local controlIndex = 0
    for j = 0, plugin:parameter_count () - 1 do
        if plugin:parameter_is_control (j) and plugin:parameter_is_input (j) then
            local _, t = plugin:get_parameter_descriptor (j, ARDOUR.ParameterDescriptor ())
            local pd = t[2]
            local ac = proc:to_automatable ():automation_control (
                Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, j), false)
            local name = plugin:parameter_label (j)
            if not quiet then check (string.format ("param %d name=%q lower=%g upper=%g normal=%g integer=%s toggled=%s enum=%s log=%s unit=%s value=%.9g",
                   controlIndex, name, pd.lower, pd.upper, pd.normal,
                   tostring (pd.integer_step), tostring (pd.toggled), tostring (pd.enumeration),
                   tostring (pd.logarithmic), tostring (pd.unit), ac:get_value ())) end
            local points = {}
            for k, v in pairs (ARDOUR.LuaAPI.desc_scale_points (pd)) do points[#points + 1] = { k, v } end
            table.sort (points, function (a, b) return a[2] < b[2] end)
            if #points > 0 then
                local texts = {}
                for _, kv in ipairs (points) do texts[#texts + 1] = string.format ("%g=%s", kv[2], kv[1]) end
                check (string.format ("param %d scale points (%d): %s", controlIndex, #points, table.concat (texts, " | ")))
            end
            -- Two controls may share a name (the plug-in's own "Bypass" and the VST3 wrapper's):
            -- the later one is known as "<name> (2)".
            local key = params[name] and (name .. " (2)") or name
            params[key] = { index = controlIndex, raw = j, pd = pd, ac = ac }
            controlIndex = controlIndex + 1
        end
    end
    return params
end

local function setParam (proc, params, name, value)
    local p = params[name]
    if not p then fail ("no parameter named " .. name) end
    if not ARDOUR.LuaAPI.set_processor_param (proc, p.index, value) then fail ("cannot set " .. name) end
    ARDOUR.LuaAPI.usleep (200000)
    check (string.format ("set %s=%g, reads back %.9g", name, value, p.ac:get_value ()))
end

-- Bounces the track through its plug-ins (up to its outputs, fader included) over the
-- first frames of the session, as Ardour's "Bounce (with processing)" does. The session
-- tool's export call is not used: in Ardour 7.3 it corrupts the heap and crashes the tool
-- within a few exports, even on an empty session without plug-ins.
local function bounceRange (track, name, frames)
    local region = track:bounce_range (0, frames, ARDOUR.InterThreadInfo (), track:main_outs (), false, name, false)
    if region:isnil () then fail ("bounce " .. name .. " failed") end
    local audio = region:to_audioregion ()
    local files = {}
    for c = 0, audio:n_channels () - 1 do
        files[#files + 1] = sessionDir .. "/interchange/" .. sessionName .. "/audiofiles/" .. audio:source (c):name ()
    end
    check (string.format ("bounce %s %d frames: %s", name, region:length ():samples (), table.concat (files, "|")))
end

-- Adds the two channel files as Ardour's import does: a source per channel and a whole-file
-- region, written into the saved session. The Lua session tool has no editor, so its import
-- call is not available.
local function addSourcesToSessionFile (leftName, rightName, frames)
    local file = sessionDir .. "/" .. sessionName .. ".ardour"
    local f = io.open (file, "r")
    local xml = f:read ("a")
    f:close ()
    local length = string.format ("a%d@a0", frames * (282240000 // rate))
    local sources = string.format (
        '<Sources>\n    <Source name="%s" type="audio" flags="" id="%s" natural-position="a0" channel="0" origin="" gain="1"/>\n' ..
        '    <Source name="%s" type="audio" flags="" id="%s" natural-position="a0" channel="0" origin="" gain="1"/>\n  </Sources>',
        leftName, sourceIds[1], rightName, sourceIds[2])
    local regionFormat =
        '    <Region name="%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="1" import="1" external="0" ' ..
        'sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" valid-transients="0" start="a0" length="%s" ' ..
        'sync-position="a0" ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" contents="0" ' ..
        'envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="1" fade-out-active="1" scale-amplitude="1" id="%s" ' ..
        'type="audio" first-edit="nothing" %s/>\n'
    local region = '<Regions>\n'
        .. string.format (regionFormat, "recording", length, wholeRegionId,
                          string.format ('source-0="%s" source-1="%s" master-source-0="%s" master-source-1="%s" channels="2"',
                                         sourceIds[1], sourceIds[2], sourceIds[1], sourceIds[2]))
        .. string.format (regionFormat, "recording-mono", length, monoRegionId,
                          string.format ('source-0="%s" master-source-0="%s" channels="1"', sourceIds[1], sourceIds[1]))
        .. '  </Regions>'
    local n1, n2
    xml, n1 = xml:gsub ("<Sources/>", function () return sources end, 1)
    xml, n2 = xml:gsub ("<Regions/>", function () return region end, 1)
    xml = xml:gsub ('id%-counter="(%d+)"', function (c) return string.format ('id-counter="%d"', math.max (tonumber (c), 900100)) end, 1)
    if n1 ~= 1 or n2 ~= 1 then fail ("session file has no empty Sources/Regions") end
    f = io.open (file, "w")
    f:write (xml)
    f:close ()
end

-- Leaves only the plug-in's own state chunk in the saved session: Ardour also keeps every
-- parameter's value beside it and applies them on load, which would hide a chunk that
-- restores nothing.
local function stripParameterValues ()
    local file = sessionDir .. "/" .. sessionName .. ".ardour"
    local f = io.open (file, "r")
    local xml = f:read ("a")
    f:close ()
    local first, last = xml:find ('<Processor[^>]-type="vst3".-</Processor>')
    if not first then fail ("no VST3 processor in the session file") end
    local node = xml:sub (first, last)
    local ports, values
    node, ports = node:gsub ('\n%s*<Port id="%d+" value="[^"]*"/>', "")
    node, values = node:gsub ('(<Controllable [^>]-) value="[^"]*"', "%1")
    check (string.format ("session file: removed %d parameter values and %d control values, kept the chunk", ports, values))
    f = io.open (file, "w")
    f:write (xml:sub (1, first - 1) .. node .. xml:sub (last + 1))
    f:close ()
end

local function valuesLine (proc, plugin)
    local parts = {}
    for j = 0, plugin:parameter_count () - 1 do
        if plugin:parameter_is_control (j) and plugin:parameter_is_input (j) then
            local ac = proc:to_automatable ():automation_control (
                Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, j), false)
            parts[#parts + 1] = string.format ("%s=%.9g", plugin:parameter_label (j), ac:get_value ())
        end
    end
    return table.concat (parts, " ")
end

local function main ()
    if mode == "new" then
        startEngine ()
        local info = findPluginInfo ()
        if not info then fail ("TWL-II by Ostravel DSP not in Ardour's plug-in list") end
        check (string.format ("found name=%q unique_id=%s", info.name, info.unique_id))

        if not create_session (sessionDir, sessionName, rate) then fail ("cannot create session") end
        local tl = Session:new_audio_track (2, 2, nil, 1, "Recording", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
        if tl:size () ~= 1 then fail ("cannot add a stereo track") end
        Session:save_state ("", false, false, false, false, false)
        close_session ()
        check ("done new")
    elseif mode == "create" then
        local leftPath, rightPath, frames = arg[3], arg[4], tonumber (arg[5])

        -- Put the recording's channel files where an import copies them (with no session open).
        local audioDir = sessionDir .. "/interchange/" .. sessionName .. "/audiofiles"
        local leftName, rightName = "recording%L.wav", "recording%R.wav"
        for _, pair in ipairs ({ { leftPath, leftName }, { rightPath, rightName } }) do
            local src = io.open (pair[1], "rb")
            local dst = io.open (audioDir .. "/" .. pair[2], "wb")
            dst:write (src:read ("a"))
            src:close ()
            dst:close ()
        end
        addSourcesToSessionFile (leftName, rightName, frames)

        startEngine ()
        local info = findPluginInfo ()
        if not info then fail ("TWL-II by Ostravel DSP not in Ardour's plug-in list") end
        if not load_session (sessionDir, sessionName) then fail ("cannot load session with the recording") end
        local track = Session:route_by_name ("Recording"):to_track ()
        local whole = ARDOUR.RegionFactory.region_by_id (PBD.ID (wholeRegionId))
        if whole:isnil () then fail ("recording region not loaded") end
        -- The session tool does not auto-connect new tracks: wire the track to the master bus,
        -- which is what the export records.
        for c = 0, 1 do
            local port = track:output ():audio (c)
            port:connect (Session:master_out ():input ():audio (c):name ())
            check (string.format ("track output %d connected to %s: %s", c, Session:master_out ():input ():audio (c):name (), tostring (port:connected ())))
        end
        local region = ARDOUR.RegionFactory.clone_region (whole, true, false)
        track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)
        check (string.format ("region %q length=%d frames, %d channels, track inputs=%d outputs=%d",
               region:name (), region:length ():samples (), region:to_audioregion ():n_channels (),
               track:n_inputs ():n_audio (), track:n_outputs ():n_audio ()))

        local total = frames + tailSeconds * rate
        bounceRange (track, "dry", total)

        local proc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, ARDOUR.PluginType.VST3, "")
        if proc:isnil () then fail ("Ardour could not instantiate TWL-II") end
        if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then fail ("cannot insert TWL-II on the track") end
        local _, insert, plugin
        _, proc, insert, plugin = trackAndInsert ()
        check (string.format ("inserted name=%q maker=%q in=%d out=%d",
               proc:name (), plugin:maker (),
               insert:input_streams ():n_audio (), insert:output_streams ():n_audio ()))

        local params = listParameters (proc, plugin)
        check ("values default " .. valuesLine (proc, plugin))
        bounceRange (track, "default", total)

        local programName, mixName = arg[6] or "Program", arg[7] or "Mix"
        local reverbValue, delayValue = tonumber (arg[8]), tonumber (arg[9])

        setParam (proc, params, programName, reverbValue)
        setParam (proc, params, mixName, 1)
        bounceRange (track, "reverb", total)

        -- Delay program with the mix automated: dry at the start, fully wet by the end of the recording.
        setParam (proc, params, programName, delayValue)
        local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (proc, params[mixName].index)
        if al:isnil () then fail ("mix is not automatable") end
        for i = 0, 10 do
            cl:add (Temporal.timepos_t (math.floor (frames * i / 10)), pd.lower + (pd.upper - pd.lower) * i / 10, false, true)
        end
        params[mixName].ac:set_automation_state (ARDOUR.AutoState.Play)
        check ("mix automation points=" .. al:size ())
        bounceRange (track, "delay-automated", total)

        -- Both bypass controls: each should give the dry signal back.
        for _, name in ipairs ({ "Bypass", "Bypass (2)" }) do
            if params[name] then
                setParam (proc, params, name, 1)
                bounceRange (track, name == "Bypass" and "bypass-plugin" or "bypass-wrapper", total)
                setParam (proc, params, name, 0)
            end
        end

        -- Leave the automation off and the mix at a value that is not a default, for the reload check.
        params[mixName].ac:set_automation_state (ARDOUR.AutoState.Off)
        setParam (proc, params, mixName, arg[10] and tonumber (arg[10]) or 0.35)
        check ("values saved " .. valuesLine (proc, plugin))
        bounceRange (track, "saved", total)

        -- A mono track (one input, two outputs, as Ardour makes them) playing the left channel.
        local monoList = Session:new_audio_track (1, 2, nil, 1, "Mono", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
        if monoList:size () ~= 1 then fail ("cannot add a mono track") end
        local mono = monoList:front ()
        mono:playlist ():add_region (ARDOUR.RegionFactory.clone_region (ARDOUR.RegionFactory.region_by_id (PBD.ID (monoRegionId)), true, false),
                                     Temporal.timepos_t (0), 1, false)
        -- A new track's fader rises from silence over its first cycles: bounce once to let it settle.
        bounceRange (mono, "mono-settle", total)
        bounceRange (mono, "mono-dry", total)
        local monoProc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, ARDOUR.PluginType.VST3, "")
        if monoProc:isnil () then fail ("Ardour could not instantiate TWL-II for the mono track") end
        if mono:add_processor_by_index (monoProc, 0, nil, true) ~= 0 then fail ("cannot insert TWL-II on the mono track") end
        local monoInsert = monoProc:to_insert ()
        check (string.format ("mono track: plug-in in=%d out=%d, track in=%d out=%d",
               monoInsert:input_streams ():n_audio (), monoInsert:output_streams ():n_audio (),
               mono:n_inputs ():n_audio (), mono:n_outputs ():n_audio ()))
        local monoPlugin = monoInsert:plugin (0)
        local monoParams = listParameters (monoProc, monoPlugin, true)
        setParam (monoProc, monoParams, programName, reverbValue)
        setParam (monoProc, monoParams, mixName, 1)
        bounceRange (mono, "mono-reverb", total)

        Session:save_state ("", false, false, false, false, false)
        close_session ()
        check ("done create")
    elseif mode == "reload" or mode == "reload-chunk" then
        local frames = tonumber (arg[3])
        if mode == "reload-chunk" then stripParameterValues () end
        startEngine ()
        if not load_session (sessionDir, sessionName) then fail ("cannot reload session") end
        local track, proc, insert, plugin = trackAndInsert ()
        check (string.format ("reloaded name=%q maker=%q active=%s", proc:name (), plugin:maker (), tostring (proc:active ())))
        listParameters (proc, plugin)
        check ("values reloaded " .. valuesLine (proc, plugin))
        bounceRange (track, mode == "reload" and "reloaded" or "reloaded-chunk", frames + tailSeconds * rate)
        close_session ()
        check ("done reload")
    elseif mode == "play" then
        -- Real-time playback, as a user listens: the transport rolls through the session while
        -- the program and mix are changed from this (non-audio) thread; the master bus is
        -- recorded on a new track.
        local frames = tonumber (arg[3])
        startEngine ()
        if not load_session (sessionDir, sessionName) then fail ("cannot load session") end
        local track, proc, insert, plugin = trackAndInsert ()
        local params = listParameters (proc, plugin, true)
        local list = Session:new_audio_track (2, 2, nil, 1, "Capture", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
        local capture = list:front ()
        -- Its outputs would feed the master bus back into itself.
        capture:output ():disconnect_all (nil)
        -- Only the stereo track is heard (the mono track plays the same recording).
        Session:route_by_name ("Mono"):set_active (false, nil)
        for c = 0, 1 do
            Session:master_out ():output ():audio (c):connect (capture:input ():audio (c):name ())
        end
        capture:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
        Session:maybe_enable_record (false)
        Session:reset_xrun_count ()
        Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
        ARDOUR.LuaAPI.usleep (500000)
        Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
        local seconds = math.ceil (frames / rate) + tailSeconds
        local changes = 0
        for step = 1, seconds * 20 do
            ARDOUR.LuaAPI.usleep (50000)
            ARDOUR.LuaAPI.set_processor_param (proc, params["Program"].index, (step * 7 % 100) / 99)
            ARDOUR.LuaAPI.set_processor_param (proc, params["Mix"].index, (step % 10) / 10)
            changes = changes + 2
        end
        local rolled = Session:transport_sample ()
        Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
        ARDOUR.LuaAPI.usleep (1000000)
        Session:disable_record (false, false)
        check (string.format ("played %d frames with %d parameter changes, %d xruns, dsp load %.1f%%",
               rolled, changes, Session:get_xrun_count (), AudioEngine:get_dsp_load ()))
        local region = capture:playlist ():top_region_at (Temporal.timepos_t (frames // 2))
        if region:isnil () then fail ("nothing was recorded") end
        local audio = region:to_audioregion ()
        local files = {}
        for c = 0, audio:n_channels () - 1 do
            files[#files + 1] = sessionDir .. "/interchange/" .. sessionName .. "/audiofiles/" .. audio:source (c):name ()
        end
        check (string.format ("bounce played %d frames: %s", region:length ():samples (), table.concat (files, "|")))
        close_session ()
        check ("done play")
    else
        fail ("unknown mode " .. tostring (mode))
    end
end

-- An error with a session still open makes the session tool crash on exit: always close it.
local ok, err = pcall (main)
if not ok then
    check ("FAIL " .. tostring (err))
    if Session then close_session () end
end
