-- wrk script: one fixed POST request taken from the environment, so that the same script
-- serves every endpoint. TARVO_BENCH_BODY is the JSON body; TARVO_BENCH_TOKEN, when set,
-- goes into the Authorization header.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = os.getenv("TARVO_BENCH_BODY")
local token = os.getenv("TARVO_BENCH_TOKEN")
if token and token ~= "" then
  wrk.headers["Authorization"] = "Bearer " .. token
end
