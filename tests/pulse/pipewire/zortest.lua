-- What the tests' private WirePlumber runs: the default-node choice, the
-- policy that links every stream to the default sink, and stream-restore (the
-- per-application volumes pipewire-pulse's ext-stream-restore reads and
-- writes), as on a desktop. No device monitors (the machine's sound cards stay
-- the desktop's), no Bluetooth and no suspend on idle.
components = {}

local function module(name, args)
  components[#components + 1] = { "libwireplumber-module-" .. name, type = "module", args = args }
end

local function script(name, args)
  components[#components + 1] = { name, type = "script/lua", args = args }
end

local policy = {
  ["move"] = true,
  ["follow"] = true,
  ["filter.forward-format"] = false,
  ["audio.no-dsp"] = false,
  ["duck.level"] = 0.3,
}

module("metadata")
script("access/access-default.lua", { rules = {} })
module("default-nodes", { ["use-persistent-storage"] = false })
script("restore-stream.lua", { properties = { ["restore-props"] = true, ["restore-target"] = true }, rules = {} })
module("si-node")
module("si-audio-adapter")
module("si-standard-link")
module("si-audio-endpoint")
module("default-nodes-api")
module("mixer-api")
script("create-item.lua", policy)
script("policy-node.lua", policy)
