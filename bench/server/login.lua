-- wrk script for sign-in: each wrk thread rotates over its own accounts
-- (TARVO_BENCH_USER .. "_" .. thread .. "_" .. n, n < TARVO_BENCH_ACCOUNTS), because the server
-- hashes at most one sign-in per account at a time and refuses a second one in flight.
local threads = 0
function setup(thread)
  thread:set("tid", threads)
  threads = threads + 1
end

local prefix, accounts
local counter = 0
function init(args)
  prefix = os.getenv("TARVO_BENCH_USER") .. "_" .. tid .. "_"
  accounts = tonumber(os.getenv("TARVO_BENCH_ACCOUNTS"))
end

function request()
  local n = counter % accounts
  counter = counter + 1
  local body = '{"account":"' .. prefix .. n .. '","password":"bench-password"}'
  return wrk.format("POST", nil, { ["Content-Type"] = "application/json" }, body)
end
